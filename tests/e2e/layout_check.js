// The layout check, run in a page by the WebDriver steps (the body of a
// function; it returns what it found, one line each, empty when the page
// reads right):
// - "escapes": an element's box leaves its scroll container, or the window,
//   horizontally;
// - "clipped": text or an icon cut off by a box that hides what overflows it
//   (a button's own box among them), or text wider than its own box where no
//   ellipsis says it is cut on purpose, or a field's placeholder or a
//   drop-down's choice wider than the field;
// - "overlap": two controls that can be clicked cover each other;
// - "covered": a control partly hidden under something drawn over it from a
//   box fixed to the window (a toast over a bar's button) where the user
//   cannot scroll it out from under, and no modal dialog makes the page
//   beneath it inert.
const findings = [];
const viewport = { left: 0, top: 0, right: document.documentElement.clientWidth, bottom: window.innerHeight };
const SLACK = 1;

const styleOf = (element) => getComputedStyle(element);

function describe(element) {
    let text = '';
    for (const node of element.childNodes)
        if (node.nodeType === Node.TEXT_NODE) text += node.textContent;
    text = (text.trim() || element.getAttribute('aria-label') || element.getAttribute('title') ||
            element.getAttribute('placeholder') || element.textContent || '').trim().replace(/\s+/g, ' ');
    const classes = [...element.classList].map((name) => '.' + name.replace(/_[A-Za-z0-9]+_[0-9]+$/, '').replace(/^_/, ''));
    const rect = element.getBoundingClientRect();
    return `<${element.tagName.toLowerCase()}${classes.slice(0, 2).join('')}> "${text.slice(0, 48)}" at ` +
        `${Math.round(rect.left)},${Math.round(rect.top)} ${Math.round(rect.width)}x${Math.round(rect.height)}`;
}

// Drawn at all: laid out, visible, not see-through, not a visually hidden
// label, not inside an SVG drawing (the drawing itself counts).
function drawn(element) {
    if (element.closest('svg') && element.tagName.toLowerCase() !== 'svg') return false;
    if (element.getClientRects().length === 0) return false;
    const rect = element.getBoundingClientRect();
    if (rect.width <= 1 || rect.height <= 1) return false;
    const style = styleOf(element);
    if (style.visibility !== 'visible') return false;
    for (let node = element; node && node !== document.documentElement; node = node.parentElement) {
        const own = styleOf(node);
        if (Number(own.opacity) < 0.05) return false;
        if (own.clip === 'rect(0px, 0px, 0px, 0px)' || own.clipPath === 'inset(50%)') return false;
    }
    return true;
}

const scrolls = (style) => ['auto', 'scroll'].includes(style.overflowX) || ['auto', 'scroll'].includes(style.overflowY);
const hides = (style) => ['hidden', 'clip'].includes(style.overflowX) || ['hidden', 'clip'].includes(style.overflowY);
const isButton = (element) => element.tagName === 'BUTTON';

// The box inside an element's borders, its scroll bars left out.
function paddingBox(element) {
    const rect = element.getBoundingClientRect();
    const left = rect.left + element.clientLeft;
    const top = rect.top + element.clientTop;
    return { left, top, right: left + element.clientWidth, bottom: top + element.clientHeight };
}

// The nearest ancestor that scrolls or hides what overflows it; null for the
// window (also for a fixed box, whose place is the window's wherever it sits,
// and for an element inside a fixed box that no such ancestor holds).
function container(element) {
    if (styleOf(element).position === 'fixed') return null;
    for (let node = element.parentElement; node && node !== document.body; node = node.parentElement) {
        const style = styleOf(node);
        if (scrolls(style) || hides(style)) return node;
        if (style.position === 'fixed') return null;
    }
    return null;
}

const elements = [...document.body.querySelectorAll('*')].filter(drawn);

// Horizontal escapes, each reported at its outermost element.
const escaped = new Set();
for (const element of elements) {
    const rect = element.getBoundingClientRect();
    const holder = container(element);
    const box = holder ? paddingBox(holder) : viewport;
    const out = rect.left < box.left - SLACK || rect.right > box.right + SLACK;
    const outOfWindow = rect.left < viewport.left - SLACK || rect.right > viewport.right + SLACK;
    if (!out && !outOfWindow) continue;
    escaped.add(element);
    if (escaped.has(element.parentElement)) continue;
    const where = out && holder ? `its scroll container ${describe(holder)}` : 'the window';
    const by = Math.round(Math.max(box.left - rect.left, rect.right - box.right, rect.right - viewport.right, -rect.left));
    findings.push(`escapes: ${describe(element)} leaves ${where} by ${by} px`);
}
if (document.documentElement.scrollWidth > document.documentElement.clientWidth + SLACK)
    findings.push(`escapes: the page scrolls sideways (${document.documentElement.scrollWidth} px wide in ` +
                  `${document.documentElement.clientWidth})`);

// Icons squeezed below the size they are drawn at (a column of flex items
// shrinks them to nothing when the box is too short for its content).
for (const icon of document.body.querySelectorAll('svg[width][height]')) {
    if (icon.parentElement.closest('svg') || icon.getClientRects().length === 0) continue;
    if (styleOf(icon).visibility !== 'visible') continue;
    const rect = icon.getBoundingClientRect();
    const width = Number(icon.getAttribute('width'));
    const height = Number(icon.getAttribute('height'));
    if (rect.width < width - SLACK || rect.height < height - SLACK)
        findings.push(`clipped: the icon ${describe(icon)} is squeezed from ${width}x${height}`);
}

// Clipping by an ancestor: text and icons cut by a box that hides overflow
// (a button always does), up to the first scroll container.
const textOf = (element) =>
    [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== '');
const cutOnPurpose = (style) => style.textOverflow === 'ellipsis' || style.webkitLineClamp !== 'none' && style.webkitLineClamp;
for (const element of elements) {
    const isIcon = element.tagName.toLowerCase() === 'svg';
    const hasText = textOf(element);
    if (!isIcon && !hasText) continue;
    const rect = element.getBoundingClientRect();
    for (let node = element.parentElement; node && node !== document.body; node = node.parentElement) {
        const style = styleOf(node);
        if (scrolls(style)) break;
        if (!hides(style) && !isButton(node)) continue;
        if (cutOnPurpose(style) || cutOnPurpose(styleOf(element))) break;
        const box = paddingBox(node);
        const cut = Math.max(box.left - rect.left, rect.right - box.right, box.top - rect.top, rect.bottom - box.bottom);
        if (cut > SLACK + 1)
            findings.push(`clipped: ${describe(element)} is cut ${Math.round(cut)} px by ${describe(node)}`);
        break;
    }
    if (hasText) {
        const style = styleOf(element);
        const overflowing = element.scrollWidth > element.clientWidth + SLACK && element.clientWidth > 0;
        if (overflowing && hides(style) && !cutOnPurpose(style))
            findings.push(`clipped: the text of ${describe(element)} needs ${element.scrollWidth} px in ${element.clientWidth}`);
    }
}

// A field's placeholder and a drop-down's choice must fit the field.
const measure = document.createElement('canvas').getContext('2d');
function textWidth(text, style) {
    measure.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    return measure.measureText(text).width;
}
for (const field of elements.filter((element) => element.matches('input, textarea, select'))) {
    const style = styleOf(field);
    const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    let shown = null;
    let need = 0;
    if (field.tagName === 'SELECT') {
        shown = field.selectedOptions[0]?.textContent ?? '';
        need = textWidth(shown, style) + 16;  // the drop-down's arrow
    } else if (field.value === '' && field.placeholder) {
        shown = field.placeholder;
        need = textWidth(shown, styleOf(field));
    } else if (field.readOnly && field.tagName === 'INPUT') {
        shown = field.value;
        need = textWidth(shown, style);
    }
    if (shown && need > room + SLACK)
        findings.push(`clipped: ${describe(field)} shows "${shown}" (${Math.round(need)} px) in ${Math.round(room)} px`);
}

// Controls that cover each other where both can be clicked.
const CONTROLS = 'a[href], button, input:not([type=hidden]), select, textarea, summary, ' +
    '[role=button], [role=switch], [role=radio], [role=tab], [role=checkbox], [role=menuitem], [role=link]';
function visibleBox(element) {
    let box = element.getBoundingClientRect();
    box = { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
    for (let node = element.parentElement; node && node !== document.body; node = node.parentElement) {
        const style = styleOf(node);
        if (scrolls(style) || hides(style)) {
            const outer = paddingBox(node);
            box = { left: Math.max(box.left, outer.left), top: Math.max(box.top, outer.top),
                    right: Math.min(box.right, outer.right), bottom: Math.min(box.bottom, outer.bottom) };
        }
        if (style.position === 'fixed') break;
    }
    return { left: Math.max(box.left, 0), top: Math.max(box.top, 0),
             right: Math.min(box.right, viewport.right), bottom: Math.min(box.bottom, viewport.bottom) };
}
const hitsIn = (x, y, element) => {
    const hit = document.elementFromPoint(x, y);
    return hit !== null && (hit === element || element.contains(hit));
};
function reachable(element, box) {
    if (box.right - box.left < 2 || box.bottom - box.top < 2) return false;
    const points = [[(box.left + box.right) / 2, (box.top + box.bottom) / 2], [box.left + 2, box.top + 2],
                    [box.right - 2, box.top + 2], [box.left + 2, box.bottom - 2], [box.right - 2, box.bottom - 2]];
    return points.some(([x, y]) => hitsIn(x, y, element));
}
const controls = elements.filter((element) => element.matches(CONTROLS) && !element.disabled)
    .map((element) => ({ element, box: visibleBox(element) }))
    .filter(({ element, box }) => reachable(element, box));
for (let i = 0; i < controls.length; ++i) {
    for (let j = i + 1; j < controls.length; ++j) {
        const a = controls[i];
        const b = controls[j];
        if (a.element.contains(b.element) || b.element.contains(a.element)) continue;
        const left = Math.max(a.box.left, b.box.left);
        const right = Math.min(a.box.right, b.box.right);
        const top = Math.max(a.box.top, b.box.top);
        const bottom = Math.min(a.box.bottom, b.box.bottom);
        if (right - left <= SLACK + 1 || bottom - top <= SLACK + 1) continue;
        const x = (left + right) / 2;
        const y = (top + bottom) / 2;
        if (hitsIn(x, y, a.element) || hitsIn(x, y, b.element))
            findings.push(`overlap: ${describe(a.element)} and ${describe(b.element)} cover each other ` +
                          `(${Math.round(right - left)}x${Math.round(bottom - top)} px)`);
    }
}
// Controls under a fixed box drawn over them: what a toast or a hint covers
// cannot be clicked there, so the overlap check above never meets it.
const fixedBoxOf = (element) => {
    for (let node = element; node && node !== document.body; node = node.parentElement)
        if (styleOf(node).position === 'fixed') return node;
    return null;
};
// With modal dialogs open, the page beneath them is inert: only their
// controls count, and a dialog over another is no fault.
const modals = [...document.querySelectorAll('dialog:modal')];
const scrolledAway = (element) => {
    for (let node = element.parentElement; node && node !== document.body; node = node.parentElement)
        if (scrolls(styleOf(node)) && node.scrollHeight > node.clientHeight + SLACK) return true;
    return false;
};
for (const element of elements.filter((candidate) => candidate.matches(CONTROLS) && !candidate.disabled)) {
    if (modals.length > 0 && !modals.some((modal) => modal.contains(element))) continue;
    if (scrolledAway(element)) continue;
    const box = visibleBox(element);
    if (box.right - box.left < 4 || box.bottom - box.top < 4) continue;
    const points = [[(box.left + box.right) / 2, (box.top + box.bottom) / 2], [box.left + 2, box.top + 2],
                    [box.right - 2, box.top + 2], [box.left + 2, box.bottom - 2], [box.right - 2, box.bottom - 2]];
    for (const [x, y] of points) {
        const hit = document.elementFromPoint(x, y);
        if (hit === null || hit === element || element.contains(hit) || hit.contains(element)) continue;
        const cover = fixedBoxOf(hit);
        if (cover === null || cover.contains(element) || modals.includes(cover)) continue;
        findings.push(`covered: ${describe(element)} is under ${describe(hit)}`);
        break;
    }
}
return findings;
