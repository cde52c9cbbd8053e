// An on/off switch: a 40 x 20 track with a sliding knob.

export function Switch(props: { checked: boolean; label: string; onChange: () => void; testId?: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      aria-label={props.label}
      data-testid={props.testId}
      onClick={props.onChange}
      className="relative shrink-0 rounded-full"
      style={{ width: 40, height: 20, background: props.checked ? "var(--accent)" : "var(--border)", transition: "background 0.2s" }}
    >
      <span
        className="absolute rounded-full bg-white"
        style={{ width: 16, height: 16, top: 2, left: props.checked ? "calc(100% - 18px)" : 2, transition: "left 0.2s" }}
      />
    </button>
  );
}
