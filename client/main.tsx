import { startClient } from "@client/app/start";
import "./styles.css";

const startedAt = performance.now();
const root = document.getElementById("root");
if (root) startClient(root, startedAt);
