// Identifier schemes of the designer: random parts from the platform's cryptographic generator,
// short suffixes from a pseudo-random fraction, and time-stamped ids.

export function random_part(n: number): string {
  const bytes = new Uint8Array(n);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
}

export function short_suffix(): string {
  return Math.random().toString(36).slice(2, 6).padEnd(4, '0');
}

export const new_pool_id = () => 'pool_' + random_part(8);
export const new_lane_id = () => 'lane_' + random_part(8);
export const new_node_id = () => 'node_' + random_part(8);
export const new_tx_id = () => 'tx_' + random_part(8);
export const new_resource_id = () => `res_${Date.now()}_${short_suffix()}`;
export const new_variable_id = () => `var_${Date.now()}_${short_suffix()}`;
export const new_mapping_id = () => `map_${Date.now()}_${short_suffix()}`;
export const new_log_id = () => `log_${Date.now()}_${Math.random()}`;
export const new_channel_id = () => 'ch_' + random_part(10);
export const error_handler_id = (laneId: string) => 'error_handler_' + laneId;
