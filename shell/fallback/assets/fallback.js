// Placeholder interface script: shows whether the page runs inside the desktop window.
const status = document.getElementById("status");
if (status) {
  status.textContent = window.__CV_BRIDGE__
    ? "Running inside the desktop window; the full interface was not part of this build."
    : "Running in a plain browser; the full interface was not part of this build.";
}
document.documentElement.dataset.cvReady = "1";
