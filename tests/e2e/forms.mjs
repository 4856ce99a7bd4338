// Form steps the calendar, contacts and settings scenarios share: choosing an entry of a drop-down
// list the way a person does (a click on the option), and reading a checkbox as it is shown.
/** Chooses the option shown as `text` in the drop-down labelled `label` (a string or RegExp). */
export async function choose(app, label, text, opts = {}) {
  const select = await app.field(label, opts)
  // A list may gain its entries late (what a sync found): wait for the one wanted, as a person would.
  const option = await app
    .waitFor(`the choice "${text}"`, () => app.run('return Array.from(arguments[0].options).find((o) => o.text === arguments[1]) || null', [select, text]), opts.timeout ?? 30000)
    .catch(async () => {
      const offered = await app.run('return Array.from(arguments[0].options).map((o) => o.text)', [select])
      throw new Error(`${String(label)}: no choice "${text}" (offered: ${offered.join(', ')})`)
    })
  await app.click(option)
  const chosen = await app.run('return arguments[0].selectedOptions[0]?.text', [select])
  if (chosen !== text) throw new Error(`${label}: "${chosen}" is chosen, not "${text}"`)
}

/** Whether the checkbox labelled `label` is ticked. */
export async function ticked(app, label) {
  const box = await app.field(label)
  return app.run('return arguments[0].checked', [box])
}

/** Clicks the button named `name` once it can be pressed (a disabled one takes no click). */
export async function press(app, name, opts = {}) {
  const button = await app.waitFor(`${String(name)} to be enabled`, async () => {
    const el = await app.find(name, { role: 'button', ...opts })
    return (await app.run('return !arguments[0].disabled', [el])) ? el : null
  }, opts.timeout ?? 30000)
  return app.click(button)
}
