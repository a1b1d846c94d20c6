/** Product facts and web addresses shared by the frame and the pages. */

export const APP_NAME = "Quorvanel Ziv";
export const APP_VERSION = "1.1.0";
export const APP_TAGLINE = "GPU control for Linux";
export const APP_DESCRIPTION = "Quorvanel Ziv — GPU control, diagnostics and game tuning for Linux.";

/** The project's home page and the label shown on buttons that open it. */
export const HOME_URL = "https://quorvanel.dev/";
export const HOME_LABEL = "quorvanel.dev";
/** The source repository. */
export const SOURCE_URL = "https://git.quorvanel.dev/quorvanel/rig";
/** The release server, its feed and the page where builds are downloaded. */
export const RELEASE_HOST = "releases.quorvanel.dev";
export const RELEASE_FEED_URL = "https://releases.quorvanel.dev/rig/latest.json";
export const RELEASE_PAGE_URL = "https://releases.quorvanel.dev/rig/";

/** NVIDIA's driver download server (the driver feed's host) and download page. */
export const NVIDIA_DRIVER_HOST = "download.nvidia.com";
export const NVIDIA_DRIVER_FEED_URL = "https://download.nvidia.com/XFree86/Linux-x86_64/latest.txt";
export const NVIDIA_DOWNLOAD_URL = "https://www.nvidia.com/en-us/drivers/";

/** Where the MangoHud file is said to live in demo answers. */
export const DEMO_MANGOHUD_PATH = "~/.config/quorvanel-rig/MangoHud.conf";

/** The update command the backend always gives; shown while no driver status is known. */
export const DEFAULT_UPDATE_COMMAND = "sudo pacman -Syu";
