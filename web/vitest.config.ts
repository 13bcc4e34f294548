import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config.ts';

export default mergeConfig(
  viteConfig,
  defineConfig({
    resolve: { conditions: ['browser'] },
    test: {
      include: ['tests/**/*.test.ts'],
      setupFiles: ['tests/setup.ts'],
      benchmark: { include: ['bench/**/*.bench.ts'] },
      environment: 'node',
      // Screen tests mount whole screens; on a busy machine some take longer than vitest's 5 s.
      // The limit only catches a hang: no test here is a speed check.
      testTimeout: 30_000,
    },
  }),
);
