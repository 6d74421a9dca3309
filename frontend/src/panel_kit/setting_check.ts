// The plan compiler's check of an expression setting, as its editor shows it while the user types:
// the node's incoming fields with their types and its lane's variables, from the open project.
import { useMemo } from 'react';
import type { ExpressionScopeKind } from '../catalogue/node_expressions';
import { check_setting_text, lane_variable_names, scope_graph, scope_labels, scope_of, type TextCheck } from '../compiler/expression_scope';
import { parse_user_functions } from '../compiler/kxel';
import { compile_tmap } from '../compiler/tmap';
import type { TMapConfig } from '../model/model';
import { useProject } from './store_context';

export type SettingSyntax = 'kxel' | 'script' | 'template' | 'field';

/** A function checking a text of the node's setting as Compile will; the scope is derived once per
 *  change of the project. */
export function useSettingCheck(nodeId: string, kind: ExpressionScopeKind): (text: string, syntax?: SettingSyntax) => TextCheck {
  const nodes = useProject((s) => s.nodes);
  const edges = useProject((s) => s.edges);
  const pool = useProject((s) => s.pool);
  const environments = useProject((s) => s.environments);
  return useMemo(() => {
    const node = nodes.find((n) => n.id === nodeId);
    if (!node) return () => ({ warnings: [] });
    const scope = scope_of(kind, scope_graph(nodes, edges, pool, undefined, environments), node);
    const labels = scope_labels(kind, node);
    return (text: string, syntax: SettingSyntax = 'kxel') => check_setting_text(text, syntax, scope, labels ? { labels } : {});
  }, [nodes, edges, pool, environments, nodeId, kind]);
}

/** What Compile refuses of a TMap's mapping, as its editor shows it; null when it compiles. */
export function useTMapRefusal(nodeId: string): string | null {
  const nodes = useProject((s) => s.nodes);
  const pool = useProject((s) => s.pool);
  const environments = useProject((s) => s.environments);
  return useMemo(() => {
    const node = nodes.find((n) => n.id === nodeId);
    const tm = node?.data.config.tmap as TMapConfig | undefined;
    if (!node || !tm) return null;
    try {
      compile_tmap(tm, parse_user_functions(pool.userFunctions ?? []).functions, lane_variable_names(pool, node.data.laneId, nodes, environments));
      return null;
    } catch (e) {
      return e instanceof Error ? e.message : String(e);
    }
  }, [nodes, pool, environments, nodeId]);
}
