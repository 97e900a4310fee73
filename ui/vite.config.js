// Build of the web interface: the files that tools/embed_ui compresses into the executable.
import { defineConfig } from 'vite';

export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every font stays a file of its own (the stored-file list has all eight).
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
      output: {
        // The native-dialog chunk, loaded on demand, is served as /assets/dist-js-<hash>.js.
        chunkFileNames: (chunk) =>
          chunk.facadeModuleId && /[\\/]src[\\/]api[\\/]dialog\.js$/.test(chunk.facadeModuleId)
            ? 'assets/dist-js-[hash].js'
            : 'assets/[name]-[hash].js',
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.js'],
    // Role queries over long lists are slow in jsdom; on a loaded two-core machine the first
    // test of a file (which also pays for the environment) can pass the default 5 s.
    testTimeout: 30000,
  },
});
