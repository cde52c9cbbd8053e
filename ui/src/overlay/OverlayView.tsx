import { useT } from "../i18n";

export function OverlayView() {
  const { t } = useT();
  return <div className="overlay-body" data-testid="overlay">{t("overlay.listening")}</div>;
}
