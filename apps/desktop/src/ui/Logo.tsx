// Tovik Mail's mark: an envelope whose flap is a bold chevron, in the theme's brand-mark colour.
export function Logo() {
  return (
    <svg className="logo" width={38} height={34} viewBox="0 0 500 443.74" aria-hidden="true" focusable="false">
      <g style={{ fill: 'var(--brand-mark)' }}>
        <path
          fillRule="evenodd"
          d="M66 20h368a56 56 0 0 1 56 56v291.74a56 56 0 0 1-56 56H66a56 56 0 0 1-56-56V76a56 56 0 0 1 56-56zM74 74a16 16 0 0 0-16 16v263.74a16 16 0 0 0 16 16h352a16 16 0 0 0 16-16V90a16 16 0 0 0-16-16z"
        />
        <path d="M78 104l172 128 172-128v62L250 294 78 166z" />
      </g>
    </svg>
  )
}
