export function WebWindowSidebar() {
  return <nav data-testid="web-window-sidebar" />;
}
