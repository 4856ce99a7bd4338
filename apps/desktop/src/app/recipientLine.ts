// The To line for writing to one person: the name in double quotes with the address in angle
// brackets, the name first cleaned of what would break the quoting.

export function recipientLine(name: string, address: string): string {
  const cleaned = name.replace(/["\\<>]/g, '').trim()
  return cleaned === '' ? address : `"${cleaned}" <${address}>`
}
