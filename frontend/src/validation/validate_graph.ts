// Runs every rule group over the propagated validation graph, in their fixed order.
import { is_boundary, type GraphView, graph_view } from './graph';
import * as G from './graph_rules';
import * as S from './settings_rules';
import { append_behind_listener_rule, placement_behind_listener_rule, webhook_overflow_rule } from './listening_rules';
import { document_read_whole_rule } from './document_rules';
import { start_refusal_checks } from './start_refusals';
import { topological_order, type ValidationIR } from '../analysis/ir';
import type { ValidationIssue } from './issue';

export interface GraphResult {
  valid: boolean;
  issues: ValidationIssue[];
  errors: ValidationIssue[];
  warnings: ValidationIssue[];
}

function per_node(g: GraphView): ValidationIssue[] {
  const out: ValidationIssue[] = [];
  for (const n of g.ir.nodes) {
    if (is_boundary(n)) continue;
    out.push(...G.missing_input_check(g, n), ...S.script_checks(g, n), ...S.error_handler_checks(n), ...S.exclude_critical_check(n),
      ...S.db_node_checks(n), ...S.db_source_checks(g, n), ...G.join_and_stream_checks(g, n), ...start_refusal_checks(g, n));
  }
  return out;
}

export function validate_graph(ir: ValidationIR): GraphResult {
  const g = graph_view(ir);
  const cycles = G.cycle_rule(g, topological_order(ir) !== null);
  const issues = cycles.length > 0 ? cycles : [
    ...G.isolated_rule(g),
    ...G.undeclared_ports_rule(g),
    ...G.bridge_rule(g),
    ...G.lane_cycle_rule(g),
    ...G.bridge_join_rule(g),
    ...G.destinations_rule(g),
    ...S.tmap_order_rule(g),
    ...S.tmap_filter_rule(g),
    ...S.mixed_types_rule(g),
    ...S.narrow_types_rule(g),
    ...G.disabled_rule(g),
    ...S.generator_input_rule(g),
    ...G.auto_join_rule(g),
    ...per_node(g),
    ...G.unresolved_handles_rule(g),
    ...S.transactions_rule(g),
    ...S.custom_sql_rule(g),
    ...S.retry_catch_rule(g),
    ...S.filter_rule(g),
    ...S.join_rule(g),
    ...S.union_rule(g),
    ...S.file_output_field_rule(g),
    ...S.explode_rule(g),
    ...S.suspended_rule(g),
    ...S.counters_rule(g),
    ...S.credentials_rule(g),
    ...S.incompatible_rule(g),
    ...placement_behind_listener_rule(g),
    ...append_behind_listener_rule(g),
    ...webhook_overflow_rule(g),
    ...document_read_whole_rule(g),
  ];
  const errors = issues.filter((i) => i.severity === 'error');
  return { valid: errors.length === 0, issues, errors, warnings: issues.filter((i) => i.severity === 'warning') };
}
