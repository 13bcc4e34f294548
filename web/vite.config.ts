import { svelte } from '@sveltejs/vite-plugin-svelte';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';

const LOGO = fileURLToPath(new URL('./src/assets/logo.svg', import.meta.url));

/** The page icons: the logo as SVG, and PNGs rendered from it with rsvg-convert. */
export const PAGE_ICONS: ReadonlyArray<{ file: string; size: number }> = [
  { file: 'favicon-32.png', size: 32 },
  { file: 'favicon-128.png', size: 128 },
  { file: 'apple-touch-icon.png', size: 180 },
  { file: 'favicon.png', size: 512 },
];

function pageIcons(): Plugin {
  return {
    name: 'cv-page-icons',
    apply: 'build',
    generateBundle() {
      const svg = readFileSync(LOGO, 'utf8').split('lg-XXXXXX').join('lg-favico');
      this.emitFile({ type: 'asset', fileName: 'favicon.svg', source: svg });
      for (const { file, size } of PAGE_ICONS) {
        const png = execFileSync('rsvg-convert', ['-w', String(size), '-h', String(size), '-f', 'png'], {
          input: svg,
          maxBuffer: 16 * 1024 * 1024,
        });
        this.emitFile({ type: 'asset', fileName: file, source: new Uint8Array(png) });
      }
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [svelte(), pageIcons()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      output: {
        // Eight-character content tags of [0-9a-z]: the tag is the part after the last hyphen.
        hashCharacters: 'base36',
        entryFileNames: 'assets/[name]-[hash].js',
        // A package-style module (…/dialog/index.ts) keeps the name "index", like its file.
        chunkFileNames: (chunk) =>
          chunk.facadeModuleId && /[\\/]index\.[cm]?[jt]s$/.test(chunk.facadeModuleId)
            ? 'assets/index-[hash].js'
            : 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
});
