/** The seven pages: identifier (also the address fragment), label and icon. */
import {
  AdjustmentsHorizontalIcon,
  BoltIcon,
  Cog6ToothIcon,
  ComputerDesktopIcon,
  CpuChipIcon,
  HomeIcon,
  PuzzlePieceIcon,
} from "@heroicons/react/24/outline";
import type { IconComponent } from "./pieces";

export const PAGE_IDS = ["dashboard", "control", "drivers", "graphics", "games", "system", "settings"] as const;
export type PageId = (typeof PAGE_IDS)[number];

export const PAGES: readonly { id: PageId; label: string; icon: IconComponent }[] = [
  { id: "dashboard", label: "Dashboard", icon: HomeIcon },
  { id: "control", label: "GPU Control", icon: BoltIcon },
  { id: "drivers", label: "Drivers", icon: CpuChipIcon },
  { id: "graphics", label: "Graphics", icon: AdjustmentsHorizontalIcon },
  { id: "games", label: "Games", icon: PuzzlePieceIcon },
  { id: "system", label: "System", icon: ComputerDesktopIcon },
  { id: "settings", label: "Settings", icon: Cog6ToothIcon },
];

export function pageLabel(id: PageId): string {
  return PAGES.find((page) => page.id === id)?.label ?? "Dashboard";
}
