// @ts-check
// The tests' own page: it mounts the real App on a named scenario of the development back end, hands
// the test that back end's controls, and leaves no trace in the shipped build.
import { readdir, readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { APP_DIR, check, watchedPage } from './harness.mjs'

/** @type {import('./harness.mjs').TestList} */
export const tests = [
  [
    'the test page mounts the app on a named scenario and hands over the back end’s controls',
    async ({ context, testOrigin }) => {
      const { page, finish } = await watchedPage(context, testOrigin)
      await page.goto(`${testOrigin}/?scenario=empty`)
      await page.getByRole('heading', { name: 'Welcome to Tovik Mail' }).waitFor()
      check((await page.getByText('mira@fjordline.example').count()) === 0, 'the empty scenario shows an account')
      const controls = await page.evaluate(async () => {
        const t = /** @type {any} */ (window).__tovik
        t.api.failNext('listAccounts', { kind: 'connect', message: 'The server did not answer.' })
        const failed = await t.api.listAccounts().then(() => 'answered', (/** @type {any} */ e) => e.message)
        await t.api.openExternal('https://tovik.example/help')
        return { scenario: t.scenario, now: t.now, failed, opened: [...t.api.opened] }
      })
      check(controls.scenario === 'empty' && controls.now === 1794562200, `controls: ${JSON.stringify(controls)}`)
      check(controls.failed === 'The server did not answer.', `failNext gave ${controls.failed}`)
      check(controls.opened.join() === 'https://tovik.example/help', `opened: ${controls.opened}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'the shipped build holds nothing of the test page',
    async () => {
      const dist = join(APP_DIR, 'dist')
      const names = await readdir(dist, { recursive: true })
      const scripts = names.filter((n) => n.endsWith('.js') || n.endsWith('.html'))
      for (const name of scripts) {
        const text = await readFile(join(dist, name), 'utf8')
        check(!text.includes('__tovik') && !text.includes('update-download'), `dist/${name} holds the test page`)
      }
      return []
    },
  ],
]
