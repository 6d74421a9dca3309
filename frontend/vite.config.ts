// Front-end build and unit tests. The build output (dist/) is embedded into kestrel-studio.
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  build: { outDir: 'dist', emptyOutDir: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    css: false,
    // Component tests render whole panels in jsdom: seconds each on a loaded 2-core machine.
    testTimeout: 30_000,
  },
});
