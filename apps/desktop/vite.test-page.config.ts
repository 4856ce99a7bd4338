// The browser tests' own page: the real `App` on the development back end with a chosen scenario, and a
// gallery of the basic components. It is built apart from the shipped interface, into the ignored
// test-results/, so nothing of it can reach dist/.
import react from '@vitejs/plugin-react'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url))

export default defineConfig({
  plugins: [react()],
  root: here('./tests/browser/page'),
  base: '/',
  publicDir: false,
  build: {
    outDir: here('./test-results/page'),
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    target: 'es2022',
  },
})
