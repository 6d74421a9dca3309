// Settings of the flow node kinds: bridges, error handler, log, script, stop and the lane markers.
import { choice, shown_only, text, when, BOOL, type SettingDecl } from './node_settings_types';

const COLOR = text('channelColor', '#a78bfa', shown_only("the channel's colour on the canvas"));
// The channel key pairs the two bridge nodes; the compiler writes it as the bridge id.
const CHANNEL = [text('channelId', ''), text('channelName', ''), COLOR];
// The receiving end shows the channel's name; the run pairs the bridge by its code.
const CHANNEL_IN = [text('channelId', ''), text('channelName', '', shown_only("the channel's name the panel shows; the run pairs the bridge by its code")), COLOR];
const PORTS = "decides the node's ports on the canvas; the run follows the edges drawn";
const MARKER = (caption: string): SettingDecl[] => [text('label', caption, shown_only("the marker's caption; lane markers are not part of the run"))];

export const FLOW_SETTINGS: Record<string, SettingDecl[]> = {
  bridge_out: [
    ...CHANNEL,
    choice('syncMode', 'fire_and_forget', ['fire_and_forget', 'wait_for_ack']),
    choice('outputMode', 'none', ['none', 'passthrough', 'signal']),
  ],
  bridge_in: [
    ...CHANNEL_IN,
    text('channel', '', shown_only('an older name of the channel that the card still shows')),
    text('syncMode', 'fire_and_forget', shown_only('an older form of Delivery (gate: all at once), read into it when a project opens')),
    choice('delivery', 'stream', ['stream', 'all'], { defaultIf: [{ when: when('syncMode', ['gate']), value: 'all' }] }),
    text('waitTimeoutSec', '0'),
  ],
  error_handler: [
    text('rules', '[]', { sample: '[{"id":"r1","matchType":"always","action":"log_only"}]' }),
  ],
  log: [
    choice('logEnabled', 'true', ['true', 'false']),
    choice('logLevel', 'info', ['debug', 'info', 'warn', 'error']),
    text('logPrefix', ''),
    text('logTemplate', ''),
    choice('sampleMode', 'all', ['all', 'first_n', 'every_n', 'random']),
    text('sampleN', '10'),
    text('samplePct', '10'),
    choice('showRowNum', 'true', ['true', 'false']),
    text('maxChars', '200'),
    choice('logTarget', 'panel', ['panel', 'window', 'console', 'both_window']),
  ],
  script: [
    choice('sourceMode', 'flusso', ['flusso', 'genera']),
    text('code', '', { sample: 'let x = 1', syntax: 'script' }),
    choice('outputMode', 'passthrough', ['passthrough', 'none', 'signal'], shown_only(PORTS)),
    choice('hasReject', 'false', BOOL, shown_only(PORTS)),
    text('outputFields', '', shown_only('the declared output fields the panel edits; it derives outputSchema from them')),
  ],
  stop: [
    choice('trigger', 'immediate', ['immediate', 'after_input']),
    text('message', ''),
  ],
  lane_start: MARKER('Start'),
  lane_end: MARKER('End'),
};
