// The workspace area's public surface: the screen the route table shows on "/".
export { MainApp } from "./MainApp";
