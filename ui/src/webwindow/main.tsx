import { createRoot } from "react-dom/client";
import "../tailwind.css";
import { WebWindowSidebar } from "./WebWindowSidebar";

createRoot(document.getElementById("root")!).render(<WebWindowSidebar />);
