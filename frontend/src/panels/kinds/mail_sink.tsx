// Mail sink: provider, sender, recipients, message, attachments and send options. Subject, bodies
// and attachment name are mail templates with {field_name} placeholders filled by the engine.
// Fields show the declared defaults (the run's) while their keys are absent.
import { shown_default } from '../../catalogue/node_settings';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useIncomingFields, useProps } from '../../panel_kit/store_context';
import { ChoiceCards, Field, Note, PropFieldPick, PropSelect, PropText, Row, Section, opts } from '../../panel_kit/widgets';

function MailSinkConfig({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  const fields = useIncomingFields(nodeId);
  if (!node) return null;
  const provider = get('provider');
  const toMode = get('toMode');
  const bodySource = get('bodySource');
  // A cleared field runs with its default: it shows as the field's hint.
  const hint = (k: string) => shown_default('mail_sink', k, node.data.props);
  const T = (k: string, extra: Record<string, unknown> = {}) => <PropText nodeId={nodeId} k={k} {...extra} />;
  const S = (k: string, o: [string, string][]) => <PropSelect nodeId={nodeId} k={k} options={opts(o)} />;
  const pick = (k: string, placeholder: string) => <PropFieldPick nodeId={nodeId} k={k} fields={fields} placeholder={placeholder} first="— select field —" />;
  return (
    <div>
      <Section title="Provider">
        <ChoiceCards testId="mail-provider" value={provider} onChoose={(v) => set('provider', v)} cards={[
          { value: 'smtp', title: 'SMTP', text: 'Standard mail server' }, { value: 'sendgrid', title: 'SendGrid', text: 'SendGrid cloud API' },
          { value: 'ses', title: 'Amazon SES', text: 'AWS Simple Email' }, { value: 'mailgun', title: 'Mailgun', text: 'Mailgun cloud API' },
        ]} />
      </Section>
      {provider === 'smtp' ? (
        <Section title="SMTP configuration">
          <Row>
            <Field label="Host">{T('smtpHost', { placeholder: hint('smtpHost') })}</Field>
            <Field label="Port">{T('smtpPort', { type: 'number' })}</Field>
            <Field label="Security">{S('smtpSecurity', [['none', 'None'], ['starttls', 'STARTTLS (port 587)'], ['ssl', 'SSL/TLS (port 465)']])}</Field>
          </Row>
          <Row><Field label="Username">{T('smtpUser')}</Field><Field label="Password">{T('smtpPass', { type: 'password' })}</Field></Row>
        </Section>
      ) : (
        <Section title={`${provider} configuration`}>
          <Field label="API Key">{T('apiKey', { type: 'password', placeholder: 'SG.xxxxxxxx', testId: 'prop-apiKey' })}</Field>
          {provider === 'ses' ? <Row><Field label="AWS region">{T('awsRegion')}</Field><Field label="AWS Access Key">{T('awsAccessKey')}</Field></Row> : null}
          <Note tone="warn">The engine sends mail over SMTP only: with this provider a run sends nothing and logs a warning.</Note>
        </Section>
      )}
      <Section title="Sender">
        <Row><Field label="Sender email">{T('fromEmail', { placeholder: 'no-reply@example.com' })}</Field><Field label="Sender name" hint="empty = the address alone">{T('fromName')}</Field></Row>
      </Section>
      <Section title="Recipients">
        <Field label="Recipients mode">{S('toMode', [['static', 'Static — fixed email list'], ['field', 'From field — use a row field'], ['both', 'Both — fixed list and row field']])}</Field>
        {toMode !== 'field' ? <Field label="TO email (one per line or comma-separated)">{T('toEmails', { multiline: true, placeholder: 'anna@example.com, marco@example.com', testId: 'prop-toEmails' })}</Field> : null}
        {toMode !== 'static' ? <Field label="Recipient email field" hint="Row field that contains the email">{pick('toField', hint('toField'))}</Field> : null}
        <Row><Field label="CC (optional)">{T('ccEmails', { placeholder: 'team@example.com' })}</Field><Field label="BCC (optional)">{T('bccEmails', { placeholder: 'audit@example.com' })}</Field></Row>
      </Section>
      <Section title="Message">
        <Field label="Subject" hint="Use {field_name} to include row values">{T('subject', { placeholder: hint('subject') })}</Field>
        <Field label="Body source">{S('bodySource', [['field', 'From field — use the HTML/text field from the row (e.g. from Report Generator)'], ['template', 'Inline template — write the template here'], ['plain', 'Plain text']])}</Field>
        {bodySource === 'field' ? <Field label="HTML body field" hint="Usually the 'content' field from the Report Generator node">{pick('bodyField', hint('bodyField'))}</Field> : null}
        {bodySource === 'template' ? <Field label="HTML template" hint="Use {field_name} for the row values">{T('bodyTemplate', { multiline: true })}</Field> : null}
        {bodySource === 'plain' ? <Field label="Body text">{T('bodyText', { multiline: true, placeholder: 'Report generated on {date}...' })}</Field> : null}
      </Section>
      <Section title="Attachments">
        <Field label="Attachment field" hint="Row field with the binary content (base64) — e.g. from Report Generator PDF">{pick('attachmentField', 'no attachment')}</Field>
        <Row>
          <Field label="Attachment file name" hint="Use {field_name} for dynamic values">{T('attachmentName', { placeholder: hint('attachmentName') })}</Field>
          <Field label="Attachment MIME type">{S('attachmentMime', [['application/pdf', 'PDF'], ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'Excel'], ['text/csv', 'CSV'], ['text/html', 'HTML'], ['application/octet-stream', 'Generic binary']])}</Field>
        </Row>
      </Section>
      <Section title="Send options">
        <Row>
          <Field label="Priority">{S('priority', [['low', 'Low'], ['normal', 'Normal'], ['high', 'High']])}</Field>
          <Field label="Retry on error">{T('retryCount', { type: 'number', min: 0, max: 5 })}</Field>
          <Field label="Send mode">{S('sendMode', [['per_row', 'Per row — one email per incoming row'], ['batch', 'Batch — a single email with all rows']])}</Field>
        </Row>
      </Section>
      <Note>Typical pattern: Aggregate → Report Generator → Mail Sink</Note>
    </div>
  );
}

register_panel('mail_sink', 'connection', MailSinkConfig);
