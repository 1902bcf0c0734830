// Measurements taken inside the panel page, in whatever engine shows it: the
// page tests run them in Chromium, and a shell test can evaluate this file in
// the real web view and call the same functions. A plain script with no
// imports; it only reads the page.
window.vantrelProbes = {
    // The height the window must have: the measured block, rounded up.
    panelHeight() {
        return Math.ceil(document.getElementById('panel').getBoundingClientRect().height);
    },

    // Where an element's box lies, in CSS pixels of the viewport.
    box(selector) {
        const r = document.querySelector(selector).getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    },

    // The update banner: the right edge of its text's ink beside the left
    // edge of its button, the banner's right edge, and the page's width.
    banner() {
        const range = document.createRange();
        range.selectNodeContents(document.getElementById('update-text'));
        let textRight = 0;
        for (const r of range.getClientRects()) textRight = Math.max(textRight, r.right);
        return {
            textRight,
            buttonLeft: document.getElementById('update-install').getBoundingClientRect().left,
            bannerRight: document.getElementById('update').getBoundingClientRect().right,
            pageWidth: document.documentElement.scrollWidth,
        };
    },

    // The control that has the keyboard focus, named as a user knows it (in
    // an app's row, the row's title too), and whether it shows its ring.
    focused() {
        const e = document.activeElement;
        if (!e || e === document.body) return { name: 'body', ring: false };
        const name = e.id ? `#${e.id}` : e.getAttribute('aria-label') || e.textContent.trim();
        const row = e.closest('.app');
        return row ? { row: row.querySelector('.title').textContent, name, ring: e.matches(':focus-visible') }
            : { name, ring: e.matches(':focus-visible') };
    },

    // Computed values of an element's style properties.
    style(selector, names) {
        const s = getComputedStyle(document.querySelector(selector));
        return Object.fromEntries(names.map((n) => [n, s.getPropertyValue(n)]));
    },
};
