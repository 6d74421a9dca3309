// The front end's bridge module compiled into one script that defines `kxBridge` on the page, so a
// test can drive the real invoke_command and wrappers from a page the studio served.
import { build, type Rollup } from 'vite';
import { resolve } from 'node:path';

export async function bridge_bundle(): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry: resolve('src/bridge/index.ts'), formats: ['iife'], name: 'kxBridge' },
    },
  });
  const output = (Array.isArray(result) ? result[0] : result) as Rollup.RollupOutput;
  return `${output.output[0].code}\nwindow.kxBridge = kxBridge;`;
}
