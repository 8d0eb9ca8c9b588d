// The main window's root.
export function MainApp() {
  return <main className="main-window">ORVEL</main>;
}
