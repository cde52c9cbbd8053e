// The about view: name, version, origin and the release notes.
import { useT } from "./lang";
import logo from "./logo.svg";
import { RELEASE_NOTES } from "./releaseNotes";

export const APP_VERSION = "0.3.9";
export const UPSTREAM_URL = "https://github.com/tarnovel/tarnovel";

export function AboutView(props: { onDone: () => void }) {
  const { t } = useT();
  return (
    <div data-testid="about-view" className="mx-auto max-w-md p-4">
      <header className="flex items-center justify-between">
        <h1 className="m-0 text-lg font-semibold">{t("about.title")}</h1>
        <button type="button" data-testid="about-done" className="text-sm text-[var(--accent)]" onClick={props.onDone}>
          {t("settings.done")}
        </button>
      </header>
      <div className="mt-4 flex flex-col items-center text-center">
        <img src={logo} alt="" width={64} height={64} style={{ borderRadius: 16 }} />
        <div className="mt-3 text-xl font-semibold">Velloquent</div>
        <div data-testid="about-version" className="text-sm text-[var(--text-secondary)]">
          {`${t("about.version")} ${APP_VERSION}`}
        </div>
        <div className="text-xs text-[var(--text-secondary)]" style={{ opacity: 0.7, lineHeight: 1.6 }}>
          {`${t("about.based_on")} `}
          <a
            data-testid="about-upstream-link"
            href={UPSTREAM_URL}
            target="_blank"
            rel="noopener noreferrer"
            className="text-[var(--accent)]"
          >
            Tarnovel
          </a>
        </div>
        <div className="text-xs text-[var(--text-secondary)]" style={{ opacity: 0.5 }}>
          {`${t("about.last_modified")}: v${APP_VERSION}`}
        </div>
      </div>
      <h2 className="mt-4 mb-2 text-sm font-semibold">{t("about.changelog")}</h2>
      <div className="flex flex-col gap-3 text-xs text-[var(--text-secondary)]" style={{ lineHeight: 1.7 }}>
        {RELEASE_NOTES.map((note) => (
          <section key={note.title} data-testid="release-note" className="rounded-lg border border-[var(--border)] bg-[var(--card)] p-3">
            <div className="font-medium text-[var(--text)]">{note.title}</div>
            <ul className="mt-1.5 list-disc pl-3" style={{ opacity: 0.8 }}>
              {note.items.map((item) => (
                <li key={item}>{item}</li>
              ))}
            </ul>
          </section>
        ))}
      </div>
    </div>
  );
}
