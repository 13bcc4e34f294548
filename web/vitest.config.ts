import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config.ts';

export default mergeConfig(
  viteConfig,
  defineConfig({
    resolve: { conditions: ['browser'] },
    test: {
      include: ['tests/**/*.test.ts'],
      benchmark: { include: ['bench/**/*.bench.ts'] },
      environment: 'node',
    },
  }),
);
