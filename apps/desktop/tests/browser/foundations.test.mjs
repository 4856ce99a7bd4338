// @ts-check
// The basic components and the style sheet in a real browser: the gallery in both themes and both
// window sizes (screenshots for a person to look at), keyboard-only use of the dialogs and the
// password field, reduced motion, the tokens, the breakpoints, and printing without the network.
import { check, screenshot, watchedPage } from './harness.mjs'

const SIZES = [
  { width: 1280, height: 820 },
  { width: 360, height: 740 },
]

const TOKENS = [
  'surface', 'list', 'chrome', 'border', 'border-soft', 'text', 'text-2', 'muted', 'faint', 'input-bg',
  'field-tint', 'input-border', 'dashed', 'primary', 'primary-pressed', 'logo', 'brand-mark', 'sel-bg',
  'sel-text', 'unread', 'row-sel', 'row-hover', 'warn-bg', 'warn-text', 'warn-border', 'badge-bg', 'info-bg',
  'info-text', 'info-border', 'info-bar', 'error-bg', 'error-text', 'error-border', 'tab-on-bg',
  'tab-on-text', 'focus', 'conn-dot', 'hue-blue', 'hue-teal', 'hue-orange', 'hue-purple', 'hue-green',
]
const FILE_TOKENS = ['file-pdf', 'file-image', 'file-other']

/**
 * The gallery with its update banner shown: the page's clock is moved past the banner's first check.
 * @param {import('./harness.mjs').Env} env @param {string} query
 */
async function gallery({ context, testOrigin }, query) {
  const watched = await watchedPage(context, testOrigin)
  await watched.page.clock.install()
  await watched.page.goto(`${testOrigin}/?scenario=update-install&view=gallery&${query}`)
  await watched.page.getByRole('region', { name: 'Icons' }).waitFor()
  await watched.page.clock.fastForward(15_000)
  await watched.page.getByText('Tovik Mail 0.4.0 is available').waitFor()
  await watched.page.evaluate(() => document.fonts.ready)
  return watched
}

/** @param {import('playwright-core').Page} page */
const focusedName = (page) =>
  page.evaluate(() => {
    const el = /** @type {HTMLElement | null} */ (document.activeElement)
    return el ? el.getAttribute('aria-label') || el.textContent?.trim() || el.tagName : ''
  })

/** @type {import('./harness.mjs').TestList} */
export const tests = [
  [
    'the gallery shows every icon, the mark, dialogs, help sheet, password field, avatars and update banner',
    async (env) => {
      const faults = []
      for (const theme of ['light', 'dark']) {
        for (const size of SIZES) {
          const { page, finish } = await gallery(env, `theme=${theme}`)
          await page.setViewportSize(size)
          const tag = `${theme}-${size.width}x${size.height}`
          const icons = await page.evaluate(() =>
            Array.from(document.querySelectorAll('.gallery__icon svg')).map((svg) => {
              const box = svg.getBoundingClientRect()
              return box.width > 0 && box.height > 0 && svg.querySelectorAll('path').length > 0
            }),
          )
          check(icons.length === 51 && icons.every(Boolean), `${tag}: ${icons.filter(Boolean).length} icons drawn`)
          const theRoot = await page.evaluate(() => document.documentElement.getAttribute('data-theme'))
          check(theRoot === theme, `${tag}: the root's theme is ${theRoot}`)
          await screenshot(page, `gallery-${tag}`)
          await screenshot(page, `window-${tag}`, { fullPage: false })
          await page.getByRole('button', { name: 'Shortcuts' }).click()
          await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor()
          check((await page.locator('.shortcuts__row').count()) === 14, `${tag}: the help sheet lists every shortcut`)
          await screenshot(page, `help-${tag}`, { fullPage: false })
          await page.getByRole('button', { name: 'Done' }).click()
          await page.getByRole('button', { name: 'Delete folder' }).click()
          await page.getByRole('dialog', { name: 'Delete “Projects”?' }).waitFor()
          const backdrop = await page.locator('.modal__backdrop').evaluate((el) => getComputedStyle(el).backgroundColor)
          check(backdrop === 'rgba(0, 0, 0, 0.45)', `${tag}: the backdrop is ${backdrop}`)
          await screenshot(page, `confirm-${tag}`, { fullPage: false })
          await page.keyboard.press('Escape')
          await page.getByText('Kept').waitFor()
          faults.push(...(await finish()))
          await page.close()
        }
      }
      return faults
    },
  ],
  [
    'keyboard only: Tab wraps in a dialog, Escape closes it and focus returns; the password toggle by Enter and Space',
    async (env) => {
      const { page, finish } = await gallery(env, 'theme=light')
      const open = page.getByRole('button', { name: 'Open dialog' })
      await open.focus()
      const outline = await open.evaluate((el) => getComputedStyle(el).outlineStyle + ' ' + getComputedStyle(el).outlineWidth)
      await page.keyboard.press('Enter')
      await page.getByRole('dialog', { name: 'Rename folder' }).waitFor()
      check((await focusedName(page)) === 'Folder name', `the dialog opened with focus on ${await focusedName(page)}`)
      const seen = []
      for (let i = 0; i < 3; i++) {
        await page.keyboard.press('Tab')
        seen.push(await focusedName(page))
      }
      check(seen.join() === 'Cancel,Rename,Folder name', `Tab went ${seen}`)
      await page.keyboard.press('Shift+Tab')
      check((await focusedName(page)) === 'Rename', `Shift+Tab from the first went to ${await focusedName(page)}`)
      await page.keyboard.press('Escape')
      check((await page.getByRole('dialog').count()) === 0, 'Escape left the dialog open')
      check((await focusedName(page)) === 'Open dialog', `focus returned to ${await focusedName(page)}`)
      check(outline === 'solid 2px', `keyboard focus shows ${outline}`)

      const field = page.locator('#gallery-password')
      await field.focus()
      const fieldOutline = await field.evaluate((el) => getComputedStyle(el).outlineStyle)
      check(fieldOutline === 'none', `the field shows an outline: ${fieldOutline}`)
      await page.keyboard.type('hunter2')
      await page.keyboard.press('Tab')
      check((await focusedName(page)) === 'Show password', `Tab from the field went to ${await focusedName(page)}`)
      await page.keyboard.press('Enter')
      check((await field.getAttribute('type')) === 'text', 'Enter did not show the password')
      const toggle = page.getByRole('button', { name: 'Show password' })
      check((await toggle.getAttribute('aria-pressed')) === 'true', 'the toggle is not pressed')
      check((await toggle.getAttribute('title')) === 'Hide password', 'the tooltip does not say Hide password')
      await page.keyboard.press('Space')
      check((await field.getAttribute('type')) === 'password', 'Space did not hide the password')
      check((await field.inputValue()) === 'hunter2', 'the typed password changed')

      // High-contrast modes show keyboard focus on fields too, in the system's text colour.
      await page.emulateMedia({ forcedColors: 'active' })
      await page.keyboard.press('Shift+Tab')
      const forced = await field.evaluate((el) => `${getComputedStyle(el).outlineStyle} ${getComputedStyle(el).outlineWidth}`)
      check(forced === 'solid 2px', `with forced colours the focused field shows ${forced}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'with reduced motion the placeholders stop pulsing and the spinner turns slowly',
    async (env) => {
      const { page, finish } = await gallery(env, 'theme=light')
      const timing = () =>
        page.evaluate(() => ({
          spinner: getComputedStyle(/** @type {Element} */ (document.querySelector('.spinner'))).animationDuration,
          placeholder: getComputedStyle(/** @type {Element} */ (document.querySelector('.placeholder'))).animationDuration,
        }))
      const normal = await timing()
      check(normal.spinner === '0.8s' && normal.placeholder === '1.4s', `normal motion: ${JSON.stringify(normal)}`)
      await page.emulateMedia({ reducedMotion: 'reduce' })
      const reduced = await timing()
      check(reduced.spinner === '2.4s', `the spinner turns in ${reduced.spinner}`)
      check(parseFloat(reduced.placeholder) < 0.001, `the placeholder pulses in ${reduced.placeholder}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'the theme attribute switches every token at once; without it the light set applies',
    async ({ context, testOrigin }) => {
      const { page, finish } = await watchedPage(context, testOrigin)
      await page.goto(`${testOrigin}/?view=layout`)
      await page.getByTestId('app').waitFor()
      /** @param {string | null} theme */
      const read = (theme) =>
        page.evaluate(
          ([theme, names]) => {
            const root = document.documentElement
            if (theme) root.setAttribute('data-theme', theme)
            else root.removeAttribute('data-theme')
            const style = getComputedStyle(root)
            return {
              scheme: style.colorScheme,
              values: /** @type {string[]} */ (names).map((n) => style.getPropertyValue(`--${n}`).trim()),
            }
          },
          /** @type {const} */ ([theme, [...TOKENS, ...FILE_TOKENS]]),
        )
      const none = await read(null)
      const light = await read('light')
      const dark = await read('dark')
      check(JSON.stringify(none) === JSON.stringify(light), 'without the attribute the tokens are not the light set')
      check(light.scheme === 'light' && dark.scheme === 'dark', `colour schemes ${light.scheme} / ${dark.scheme}`)
      check(none.values.every((v) => v !== ''), 'a token is missing')
      const changed = TOKENS.filter((_, i) => light.values[i] === dark.values[i])
      check(changed.length === 0, `tokens the dark theme leaves alone: ${changed}`)
      const files = FILE_TOKENS.map((_, i) => TOKENS.length + i)
      check(files.every((i) => light.values[i] === dark.values[i]), 'a file-type colour changed with the theme')
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'at 700 px the panes stack and a read message fills the window; at 600 px the status bar goes',
    async ({ context, testOrigin }) => {
      const { page, finish } = await watchedPage(context, testOrigin)
      /** @param {number} width @param {boolean} reading */
      const layout = async (width, reading) => {
        await page.setViewportSize({ width, height: 740 })
        await page.goto(`${testOrigin}/?view=layout${reading ? '&reading' : ''}`)
        await page.getByTestId('app').waitFor()
        // The next navigation would otherwise cut off the web fonts still loading, a failed request.
        await page.evaluate(() => document.fonts.ready.then(() => true))
        return page.evaluate(() => {
          /** @param {string} id */
          const shown = (id) => getComputedStyle(/** @type {Element} */ (document.querySelector(`[data-testid=${id}]`))).display !== 'none'
          return {
            direction: getComputedStyle(/** @type {Element} */ (document.querySelector('.workspace'))).flexDirection,
            topbar: shown('topbar'),
            sidebar: shown('sidebar'),
            list: shown('list'),
            reader: shown('reader'),
            statusbar: shown('statusbar'),
            brand: shown('brand'),
            pill: shown('pill'),
          }
        })
      }
      const wide = await layout(1280, false)
      check(wide.direction === 'row' && wide.reader && wide.statusbar && wide.sidebar, `1280 px: ${JSON.stringify(wide)}`)
      const stacked = await layout(700, false)
      check(stacked.direction === 'column' && stacked.sidebar && stacked.list && !stacked.reader, `700 px: ${JSON.stringify(stacked)}`)
      check(stacked.statusbar && stacked.brand, `700 px hides what only phones hide: ${JSON.stringify(stacked)}`)
      const reading = await layout(700, true)
      check(reading.reader && !reading.topbar && !reading.sidebar && !reading.list && !reading.statusbar, `700 px reading: ${JSON.stringify(reading)}`)
      const phone = await layout(600, false)
      check(!phone.statusbar && !phone.brand && !phone.pill && phone.list, `600 px: ${JSON.stringify(phone)}`)
      const faults = await finish()
      await page.close()
      return faults
    },
  ],
  [
    'printing a message with a blocked remote picture requests nothing outside the origin',
    async (env) => {
      const { page, requests, finish } = await gallery(env, 'theme=light')
      await page.getByRole('button', { name: 'Print' }).click()
      const frame = page.locator('iframe[sandbox]')
      await frame.waitFor({ state: 'attached' })
      check((await frame.getAttribute('sandbox')) === 'allow-same-origin allow-modals', 'the print frame’s sandbox')
      check((await frame.getAttribute('aria-hidden')) === 'true', 'the print frame is not hidden from assistive technology')
      const printed = page.frameLocator('iframe[sandbox]')
      await printed.getByRole('heading', { name: 'Printed <safely>' }).waitFor({ state: 'attached' })
      await page.waitForTimeout(300)
      const faults = await finish()
      await page.close()
      // The frame's policy refuses the pictures before any request leaves the browser; Chromium still
      // reports each refused load as a request, which the watch counts as a fault only if it went out.
      const tracked = requests.filter((url) => url.includes('tracker.example'))
      check(tracked.length === 2, `pictures asked for: ${tracked}`)
      return faults
    },
  ],
]
