// Build, development server and unit-test settings of the interface. The build output in dist/ is what
// the desktop shell embeds and serves under its content security policy, so nothing may be inlined
// as a data: address (fonts included) and the page may carry no inline script.
import react from '@vitejs/plugin-react'
import { defineConfig } from 'vitest/config'

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: true,
    assetsInlineLimit: 0,
    target: 'es2022',
  },
  server: {
    host: '127.0.0.1',
    port: 5173,
    strictPort: true,
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'happy-dom',
    setupFiles: ['src/testing/setup.ts'],
    // The test files share one module graph and page per worker instead of loading both again for
    // each file (two thirds of their CPU time); the setup file puts the page, storage, timers and spies
    // back after each test.
    isolate: false,
  },
})
