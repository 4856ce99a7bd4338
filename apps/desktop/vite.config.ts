// Build, development server and unit-test settings of the interface. The build output in dist/ is what
// the desktop shell embeds and serves under its content security policy, so nothing may be inlined
// as a data: address (fonts included) and the page may carry no inline script.
import react from '@vitejs/plugin-react'
import type { ManualChunkMeta } from 'rollup'
import { defineConfig } from 'vitest/config'

// Everything the entry reaches through static imports goes into the entry's own file: the page starts
// from one script, and only the screens it imports on demand (and what they alone use) are files of
// their own. Without this the modules the entry shares with those screens would each be a small file
// that the start waits for.
function startScript() {
  let reached: Set<string> | null = null
  return (id: string, { getModuleIds, getModuleInfo }: ManualChunkMeta): string | undefined => {
    if (reached === null) {
      reached = new Set()
      const queue = [...getModuleIds()].filter((m) => getModuleInfo(m)?.isEntry)
      for (let m = queue.pop(); m !== undefined; m = queue.pop()) {
        if (reached.has(m)) continue
        reached.add(m)
        queue.push(...(getModuleInfo(m)?.importedIds ?? []))
      }
    }
    return reached.has(id) ? 'index' : undefined
  }
}

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: true,
    assetsInlineLimit: 0,
    target: 'es2022',
    // One style sheet, as before the screens were split off: their rules keep their place in it.
    cssCodeSplit: false,
    rollupOptions: { output: { manualChunks: startScript() } },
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
    // A test's time-out only catches a hang: the slowest screen tests take over a second on a busy
    // two-core machine, too near the default five.
    testTimeout: 30_000,
  },
})
