// Which test servers a browser test file needs are missing. As in the C++ tests, a CI run
// (CI=true) fails on a missing one; elsewhere its tests are skipped with a warning, as those
// a developer's own account cannot start (the password logins of scripts/services/net).
export const in_ci = () => process.env.CI === 'true';

/** The names of `needed` that are not set. Throws `${names} not set: ${starter}` in a CI run. */
export function missing_test_servers(needed: string[], starter: string, skipped: string): string[] {
  const missing = needed.filter((n) => !process.env[n]);
  if (missing.length && in_ci()) throw new Error(`${missing.join(', ')} not set: ${starter}`);
  if (missing.length) console.warn(`${skipped} (${missing.join(', ')})`);
  return missing;
}
