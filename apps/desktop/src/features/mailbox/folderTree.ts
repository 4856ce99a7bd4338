// One account's folders as a tree by their server paths, the modified UTF-7 of IMAP folder names,
// and which nodes the user collapsed (kept in local storage; a storage that fails only forgets).
import { useCallback, useState } from 'react'
import type { Folder } from '../../api/types'
import { compareBase, folderLabel, roleRank, sortFolders } from './selectors'

export interface FolderNode {
  /** The account id, ":" and the raw server path: stable from one start to the next. */
  key: string
  label: string
  /** null for a container: a level of the path that is no folder of its own. */
  folder: Folder | null
  children: FolderNode[]
}

export const COLLAPSED_STORAGE_KEY = 'tovik-mail.folders.collapsed'

const BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,'

/** Decodes one run between "&" and "-", or null when it is not modified base64 of at least one unit. */
function decodeRun(run: string): string | null {
  let bits = 0
  let buffered = 0
  const units: number[] = []
  for (const character of run) {
    const value = BASE64_ALPHABET.indexOf(character)
    if (value < 0) return null
    bits = ((bits << 6) | value) & 0xffffff
    buffered += 6
    if (buffered >= 16) {
      buffered -= 16
      units.push((bits >> buffered) & 0xffff)
    }
  }
  return units.length === 0 ? null : String.fromCharCode(...units)
}

/** A name that is not valid modified UTF-7 comes back exactly as stored. */
export function decodeImapUtf7(name: string): string {
  let out = ''
  let at = 0
  for (;;) {
    const amp = name.indexOf('&', at)
    if (amp < 0) return out + name.slice(at)
    const dash = name.indexOf('-', amp + 1)
    if (dash < 0) return name
    out += name.slice(at, amp)
    const run = name.slice(amp + 1, dash)
    if (run === '') out += '&'
    else {
      const decoded = decodeRun(run)
      if (decoded === null) return name
      out += decoded
    }
    at = dash + 1
  }
}

function sortLevel(nodes: FolderNode[]): void {
  nodes.sort(
    (a, b) => roleRank(a.folder?.role ?? 'other') - roleRank(b.folder?.role ?? 'other') || compareBase(a.label, b.label),
  )
  for (const node of nodes) sortLevel(node.children)
}

export function buildFolderTree(accountId: string, folders: readonly Folder[]): FolderNode[] {
  const top: FolderNode[] = []
  const byPrefix = new Map<string, FolderNode>()
  for (const folder of sortFolders(folders)) {
    const delimiter = folder.delimiter || null
    let segments = delimiter ? folder.path.split(delimiter).filter((s) => s !== '') : [folder.path]
    if (segments.length === 0) segments = [folder.path]
    let siblings = top
    let prefix = ''
    segments.forEach((segment, index) => {
      prefix = index === 0 ? segment : `${prefix}${delimiter ?? ''}${segment}`
      // A folder without a delimiter never nests, so it keys its whole path apart from any prefix.
      const mapKey = delimiter ? `${delimiter}\u0000${prefix}` : `\u0001${prefix}`
      let node = byPrefix.get(mapKey)
      if (!node) {
        node = { key: `${accountId}:${prefix}`, label: decodeImapUtf7(segment), folder: null, children: [] }
        byPrefix.set(mapKey, node)
        siblings.push(node)
      }
      if (index === segments.length - 1) {
        node.folder = folder
        node.label = folderLabel(folder)
      }
      siblings = node.children
    })
  }
  sortLevel(top)
  return top
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

export function readCollapsed(): Set<string> {
  try {
    const raw = storage()?.getItem(COLLAPSED_STORAGE_KEY)
    if (!raw) return new Set()
    const value: unknown = JSON.parse(raw)
    if (!Array.isArray(value)) return new Set()
    return new Set(value.filter((v): v is string => typeof v === 'string'))
  } catch {
    return new Set()
  }
}

export function writeCollapsed(keys: ReadonlySet<string>): void {
  // Sorted by code unit so the stored text does not depend on the order of the clicks.
  const sorted = [...keys].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
  try {
    storage()?.setItem(COLLAPSED_STORAGE_KEY, JSON.stringify(sorted))
  } catch {
    // Blocked or full: the set lives on in memory until the interface reloads.
  }
}

export function useCollapsedFolders(): { collapsed: ReadonlySet<string>; toggle: (key: string) => void } {
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(readCollapsed)
  const toggle = useCallback((key: string) => {
    setCollapsed((before) => {
      const next = new Set(before)
      if (next.has(key)) next.delete(key)
      else next.add(key)
      writeCollapsed(next)
      return next
    })
  }, [])
  return { collapsed, toggle }
}
