// End-to-end tests: kestrel-studio --no-window serving the built front end, driven by Debian's chromium.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.test.ts'],
    // Ends every program a test left running, once all test files have ended.
    globalSetup: ['e2e/global_setup.ts'],
    // The tests wait on the page's state; on a busy two-core machine a state may take a while to come.
    testTimeout: 180_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 30_000 } },
    // Two files at a time, each in a process of its own with its own studio, browser, home and
    // work folder (the files name their folders, tables and queues by their process's id).
    pool: 'forks',
    fileParallelism: true,
    maxWorkers: 2,
  },
});
