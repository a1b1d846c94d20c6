// Measures what a user reads: the contrast of every visible text against the colour behind it,
// and of the boundaries of controls (switch tracks, slider rails, button and card edges) against
// theirs. Runs inside the page; returns plain records.
export function measureInPage() {
  const parse = (c) => {
    const m = c.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  const lum = ({ r, g, b }) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  // The colour behind an element: its ancestors' backgrounds composed from the page down.
  const backdrop = (el) => {
    const chain = [];
    for (let e = el; e; e = e.parentElement) chain.push(e);
    let colour = { r: 255, g: 255, b: 255, a: 1 };
    for (const e of chain.reverse()) {
      const bg = parse(getComputedStyle(e).backgroundColor);
      if (bg && bg.a > 0) colour = over(bg, colour);
    }
    return colour;
  };
  const hex = ({ r, g, b }) => "#" + [r, g, b].map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");
  const visible = (el) => {
    const box = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return box.width > 0 && box.height > 0 && style.visibility !== "hidden" && style.display !== "none" && Number(style.opacity) > 0;
  };
  const describe = (el) => {
    const cls = [...el.classList].find((c) => c.startsWith("mantine-")) ?? el.tagName.toLowerCase();
    return cls;
  };
  const texts = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.replace(/\s+/g, " ").trim();
    const el = node.parentElement;
    if (!text || !el || !visible(el) || el.closest("[aria-hidden=true], .mantine-Tooltip-tooltip, script, style")) continue;
    const style = getComputedStyle(el);
    const under = backdrop(el);
    const fg = over(parse(style.color), under);
    const size = parseFloat(style.fontSize);
    const weight = Number(style.fontWeight);
    const large = size >= 24 || (size >= 18.66 && weight >= 700);
    const disabled = !!el.closest("[disabled], [data-disabled], [aria-disabled=true]");
    texts.push({ kind: "text", text: text.slice(0, 40), where: describe(el), fg: hex(fg), bg: hex(under), ratio: ratio(fg, under), need: large ? 3 : 4.5, disabled });
  }
  // Boundaries a user must see to find a control: the off switch track, the slider rail,
  // the edge of secondary buttons and of inputs.
  const bounds = [];
  const edge = (el, what, pseudo) => {
    if (!visible(el)) return;
    const style = getComputedStyle(el, pseudo);
    const under = backdrop(el.parentElement);
    const fill = parse(style.backgroundColor);
    const border = parse(style.borderTopColor);
    const width = parseFloat(style.borderTopWidth);
    const candidates = [];
    if (fill && fill.a > 0) candidates.push(over(fill, under));
    if (border && border.a > 0 && width > 0) candidates.push(over(border, under));
    const best = Math.max(0, ...candidates.map((c) => ratio(c, under)));
    const disabled = !!el.closest("[disabled], [data-disabled], [aria-disabled=true]") || !!el.parentElement?.querySelector("input:disabled");
    bounds.push({ kind: "boundary", text: what, where: describe(el), fg: candidates.length ? hex(candidates[candidates.length - 1]) : "none", bg: hex(under), ratio: best, need: 3, disabled });
  };
  document.querySelectorAll(".mantine-Switch-track").forEach((el) => edge(el, "switch track"));
  document.querySelectorAll(".mantine-Slider-track").forEach((el) => edge(el, "slider rail", "::before"));
  document.querySelectorAll('.mantine-Button-root[data-variant="secondary"]').forEach((el) => edge(el, "secondary button"));
  document.querySelectorAll(".mantine-Input-input, .mantine-SegmentedControl-root").forEach((el) => edge(el, "input"));
  return [...texts, ...bounds];
}
