// @ts-check
// The shipped interface (dist/) as the desktop shell serves it: on the development back end outside
// the shell, on the shell's bridge object inside it, and under the content security policy.
import { check, watchedPage } from './harness.mjs'

/** @type {import('./harness.mjs').TestList} */
export const tests = [
  [
    'outside the shell the page runs on the development back end, under the policy, without faults',
    async ({ context, origin, policy }) => {
      const { page, finish } = await watchedPage(context, origin)
      const response = await page.goto(`${origin}/`)
      check(response?.headers()['content-security-policy'] === policy, 'the page came without the policy header')
      check((await page.title()) === 'Tovik Mail', `the title is ${await page.title()}`)
      await page.getByRole('button', { name: /^Mira Kovač \(mira@fjordline\.example\)/ }).waitFor()
      await page.locator('.message-row').getByText('Re: Harbour quarterly plan').first().waitFor()
      const fonts = await page.evaluate(async () => {
        await document.fonts.ready
        return { inter: document.fonts.check('16px Inter'), grotesk: document.fonts.check('700 16px "Space Grotesk"') }
      })
      check(fonts.inter && fonts.grotesk, `web fonts missing: ${JSON.stringify(fonts)}`)
      const used = await page.evaluate(() => getComputedStyle(document.body).fontFamily)
      check(used.includes('Inter'), `the body's font is ${used}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'the first screen fetches only the font files its text needs',
    async ({ context, origin }) => {
      const { page, requests, finish } = await watchedPage(context, origin)
      await page.goto(`${origin}/`)
      await page.locator('.message-row').getByText('Re: Harbour quarterly plan').first().waitFor()
      await page.evaluate(() => document.fonts.ready)
      const fonts = requests.filter((url) => /\.woff2?$/.test(url))
      check(fonts.length > 0 && fonts.length <= 12, `the first screen fetched ${fonts.length} font files`)
      check(fonts.every((url) => url.endsWith('.woff2')), `a WOFF file was fetched beside WOFF2: ${fonts}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'inside the shell every command goes through the bridge object and events reach the page',
    async ({ context, origin }) => {
      const { page, finish } = await watchedPage(context, origin)
      await page.addInitScript(() => {
        const calls = /** @type {Array<{ command: string, args: unknown }>} */ ([])
        const listeners = /** @type {Map<string, (payload: unknown) => void>} */ (new Map())
        const account = {
          id: 'b1',
          email: 'bridge@example.org',
          displayName: 'Bridge Person',
          auth: 'password',
          color: '#1E6B3A',
          imap: { host: 'imap.example.org', port: 993, security: 'tls' },
          smtp: { host: 'smtp.example.org', port: 465, security: 'tls' },
          sizeLimitBytes: null,
          createdAt: 0,
        }
        const answers = /** @type {Record<string, unknown>} */ ({
          list_accounts: [account],
          list_messages: { items: [], total: 0 },
        })
        Object.defineProperty(window, '__TOVIK_BRIDGE__', {
          value: {
            invoke: (/** @type {string} */ command, /** @type {object} */ args) => {
              calls.push({ command, args: JSON.parse(JSON.stringify(args)) })
              return command in answers
                ? Promise.resolve(answers[command])
                : Promise.reject(`unknown command ${command}`)
            },
            listen: (/** @type {string} */ event, /** @type {(payload: unknown) => void} */ handler) => {
              listeners.set(event, handler)
              return () => listeners.delete(event)
            },
          },
        })
        Object.defineProperty(window, '__bridgeCalls', { value: calls })
        Object.defineProperty(window, '__bridgeEmit', {
          value: (/** @type {string} */ event, /** @type {unknown} */ payload) => listeners.get(event)?.(payload),
        })
      })
      await page.goto(`${origin}/`)
      await page.getByRole('button', { name: /^Bridge Person \(bridge@example\.org\)/ }).waitFor()
      check((await page.getByText('mira@fjordline.example').count()) === 0, 'the development back end answered too')
      /** @returns {Promise<Array<{ command: string, args: any }>>} */
      const calls = () => page.evaluate(() => Reflect.get(window, '__bridgeCalls'))
      const first = await calls()
      const list = first.find((c) => c.command === 'list_messages')
      check(list?.args?.threads === true && list?.args?.query?.role === 'inbox', `list_messages sent ${JSON.stringify(list)}`)
      check(!('threads' in (list?.args?.query ?? {})), 'the threads flag travelled inside the query')
      await page.evaluate(() => Reflect.get(window, '__bridgeEmit')('mail://accounts-changed', {}))
      await page.waitForFunction(
        (count) => Reflect.get(window, '__bridgeCalls').filter((/** @type {{command: string}} */ c) => c.command === 'list_accounts').length > count,
        first.filter((c) => c.command === 'list_accounts').length,
      )
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'the policy refuses an inline script while the bundle runs',
    async ({ context, origin }) => {
      const { page, finish } = await watchedPage(context, origin)
      await page.goto(`${origin}/`)
      await page.getByRole('button', { name: /^Mira Kovač \(mira@fjordline\.example\)/ }).waitFor()
      const ran = await page.evaluate(() => {
        const script = document.createElement('script')
        script.textContent = 'window.__inlineRan = true'
        document.head.append(script)
        return Reflect.get(window, '__inlineRan') === true
      })
      check(!ran, 'an inline script ran')
      const faults = await finish()
      await page.close()
      const expected = faults.filter((f) => /script-src|inline script/i.test(f))
      check(expected.length > 0, `the refusal was not reported: ${JSON.stringify(faults)}`)
      return faults.filter((f) => !expected.includes(f))
    },
  ],
]
