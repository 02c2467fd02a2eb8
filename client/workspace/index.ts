// The workspace area's public surface: the screen the route table shows on "/", and the desktop
// notifications a session shows for the service's "notification" frames.
export { MainApp } from "./MainApp";
export { showDesktopNotification } from "./notifications";
