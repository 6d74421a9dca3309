// Front-end build and unit tests. The build output (dist/) is embedded into kestrel-studio.
import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  build: { outDir: 'dist', emptyOutDir: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'tests/**/*.test.{ts,tsx}'],
    css: false,
    // Each test file in a context of its own inside a worker that stays: a worker that starts for
    // every file loads jsdom again, most of a second each. The main process mostly waits on the
    // workers, so every core runs one (vitest leaves one core to it otherwise).
    pool: 'vmForks',
    maxWorkers: availableParallelism(),
    // Component tests render whole panels in jsdom: seconds each on a loaded 2-core machine.
    testTimeout: 30_000,
  },
});
