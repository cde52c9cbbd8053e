import { createRoot } from "react-dom/client";
import "./webwindow.css";
import { WebWindowSidebar } from "./WebWindowSidebar";

createRoot(document.getElementById("root")!).render(<WebWindowSidebar />);
