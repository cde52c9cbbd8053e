// The two banners of the history view: a downloaded update waiting for a restart, and the last
// error reported to the page.
import { useT } from "./lang";

export function UpdateBanner(props: { version: string; restartRefused: boolean; onRestart: () => void }) {
  const { t } = useT();
  return (
    <div
      data-testid="update-banner"
      className="mx-4 mt-1 flex items-center justify-between rounded-lg border px-3 py-2 text-xs"
      style={{ color: "#34c759", background: "#34c75920", borderColor: "#34c75940" }}
    >
      <span>{`v${props.version} ready`}</span>
      <button
        type="button"
        data-testid="restart-to-update"
        className="rounded-lg px-2 py-0.5 font-medium"
        style={{ color: "#fff", background: "#34c759" }}
        onClick={props.onRestart}
      >
        {props.restartRefused ? t("about.recording_short") : t("updater.restart")}
      </button>
    </div>
  );
}

export function ErrorBanner(props: { text: string }) {
  return (
    <div
      role="alert"
      data-testid="error-banner"
      className="mb-3 rounded-lg border px-3 py-2 text-xs"
      style={{ color: "#ff453a", background: "#ff453a20", borderColor: "#ff453a40" }}
    >
      {props.text}
    </div>
  );
}
