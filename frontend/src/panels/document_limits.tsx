// The reading limits of workbooks and JSON/XML documents, shown alike by every source kind that
// reads files (File Input, FTP source); the keys are declared in catalogue/node_settings_file.ts.
import { Field, PropText, Row, Section } from '../panel_kit/widgets';

/** The formats whose reader checks the text and nesting limits. */
export const DOCUMENT_LIMIT_FORMATS = ['json', 'jsonl', 'xml'];

export function WorkbookLimitFields({ nodeId }: { nodeId: string }) {
  return (
    <Row>
      <Field label="Sheet cell limit" hint="The most cells holding a value the sheet may have"><PropText nodeId={nodeId} k="maxSheetCells" placeholder="100000000" type="number" min={1} /></Field>
      <Field label="Shared strings limit (MB)" hint="The memory the workbook's table of texts may take (at most 4095)"><PropText nodeId={nodeId} k="maxSharedStringsMb" placeholder="256" type="number" min={1} max={4095} /></Field>
    </Row>
  );
}

/** The text and nesting limits, for a format whose reader checks them (else nothing). */
export function DocumentLimitsSection({ nodeId, format }: { nodeId: string; format: string }) {
  if (!DOCUMENT_LIMIT_FORMATS.includes(format)) return null;
  return (
    <Section title="Document limits">
      <Row>
        <Field label="Longest text value (MB)" hint="A longer string or element text stops the reading with a message naming this limit"><PropText nodeId={nodeId} k="maxValueMB" placeholder="256" type="number" min={1} /></Field>
        <Field label="Deepest nesting" hint="Elements, lists or objects open at once"><PropText nodeId={nodeId} k="maxDepth" placeholder="1000" type="number" min={1} /></Field>
      </Row>
    </Section>
  );
}
