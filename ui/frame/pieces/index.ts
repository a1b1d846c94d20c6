/**
 * The small pieces every page is built from. Pages import them from
 * "../frame/pieces" and never style colours of their own: tones, the accent
 * and the secondary colour all come from the theme.
 */
export * from "./badges";
export * from "./buttons";
export * from "./clipboard";
export * from "./containers";
export * from "./controls";
export * from "./headers";
export * from "./notices";
export * from "./text";
export * from "./fields";
