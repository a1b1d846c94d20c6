/**
 * The small pieces every page is built from. Pages import them from
 * "../frame/pieces" and never style colours of their own: tones, the accent
 * and the secondary colour all come from the theme.
 *
 * The form controls (switch, slider, number field) are not in this list: they
 * bring the kit's heaviest parts (tooltips and their positioning, number
 * formatting), which the start page does not use, so the pages that do
 * import them from "./controls" and "./fields" and they load with those pages.
 */
export * from "./badges";
export * from "./buttons";
export * from "./clipboard";
export * from "./containers";
export * from "./headers";
export * from "./notices";
export * from "./text";
