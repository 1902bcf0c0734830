'use strict';

const WIDTH = 360;
const UPDATE_EVERY_MS = 6 * 60 * 60 * 1000;
const LOGOUT_CONFIRM_MS = 4000;
const ACCOUNT_PAGE = 'vantrel.ai/konto';
// Stands where an error text would, for a failure that brought none.
const GENERAL_FAILURE = 'Nieznany błąd';

// ---------------------------------------------------------------------------
// The only contact with the native side: the shell's global script interface
// (window.vantrel), injected before this script runs.

const shell = {
    // A promise of the command's JSON answer; a failure is the error's text,
    // or the general failure line when it came without one.
    async call(name, args) {
        try {
            return await window.vantrel.invoke(name, args || {});
        } catch (e) {
            throw errorText(e);
        }
    },
    setHeight(height) {
        const api = window.vantrel;
        if (!api || typeof api.currentWindow !== 'function' || typeof api.LogicalSize !== 'function') return;
        try {
            Promise.resolve(api.currentWindow().setSize(new api.LogicalSize(WIDTH, height))).catch(() => {});
        } catch (e) {
            // The size stays as it was.
        }
    },
    hide() {
        try {
            Promise.resolve(window.vantrel.currentWindow().hide()).catch(() => {});
        } catch (e) {
            // Nothing waits for the window to go.
        }
    },
};

function errorText(e) {
    return typeof e === 'string' && e !== '' ? e : GENERAL_FAILURE;
}

// ---------------------------------------------------------------------------

const PAYMENT = {
    active: { tone: 'ok', label: 'Opłacone' },
    trial: { tone: 'ok', label: 'Okres próbny' },
    past_due: { tone: 'warn', label: 'Zaległa płatność' },
    unpaid: { tone: 'bad', label: 'Nieopłacone' },
    canceled: { tone: 'bad', label: 'Subskrypcja anulowana' },
};

// Line drawings on a 24 × 24 view box, stroked in the current text colour.
const ICONS = {
    'codex': ['M6 4h12a3 3 0 0 1 3 3v10a3 3 0 0 1-3 3H6a3 3 0 0 1-3-3V7a3 3 0 0 1 3-3z', 'M7.5 9.5l3 2.5-3 2.5', 'M12.5 15.5h4'],
    'claude-code': ['M8 7l-5 5 5 5', 'M16 7l5 5-5 5', 'M13.5 5l-3 14'],
    'claude-desktop': ['M6 4h12a3 3 0 0 1 3 3v7a3 3 0 0 1-3 3H10l-5 4v-4.2A3 3 0 0 1 3 14V7a3 3 0 0 1 3-3z'],
};

let busy = false;
const pendingRestart = new Map();
// The app ids whose restart_app is in flight; their rows, however often
// drawn, show the running restart.
const restarting = new Set();
let phoneSent = '';
let confirmTimer = null;
// Start at login: every call is numbered, the queries included. A query's
// answer counts only when no call was made after it, a change's answer only
// when the user made no change after it: the last request wins.
let autostartCalls = 0;
let autostartChange = 0;
// The controls of the rows drawn last, by app id: its switch and its restart
// button (or null).
let rowControls = new Map();

const $ = (id) => document.getElementById(id);
const panel = $('panel');
const signedOut = $('signed-out');
const signedIn = $('signed-in');
const loginMsg = $('login-msg');
const notes = $('notes');
const who = $('who');
const avatar = $('avatar');
const billing = $('billing');
const billingText = $('billing-text');
const apps = $('apps');
const testButton = $('test');
const testResults = $('test-results');
const logoutButton = $('logout');
const autostart = $('autostart');
const update = $('update');
const updateText = $('update-text');
const updateInstall = $('update-install');
const paste = $('paste');
const codeForm = $('code-form');

function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
}

function fit() {
    shell.setHeight(Math.ceil(panel.getBoundingClientRect().height));
}

function setMsg(node, text, error = false) {
    node.textContent = text == null ? '' : String(text);
    node.classList.toggle('error', error);
    fit();
}

// Disabling or redrawing the focused control drops the keyboard focus to the
// body; the control the user acted on takes it back.
function focusAgain(control) {
    const now = document.activeElement;
    if (!now || now === document.body || now === control) control.focus();
}

function focusRow(appId, restart) {
    const controls = rowControls.get(appId);
    if (controls) focusAgain(restart && controls.restart ? controls.restart : controls.toggle);
}

function initials(label) {
    if (!label) return 'vt';
    if (label.startsWith('+')) return '#';
    const letters = label.replace(/[^A-Za-z]/g, '').slice(0, 2).toUpperCase();
    return letters || 'vt';
}

// The drawing for an app id, or nothing for an id without one.
function icon(appId) {
    if (!Object.hasOwn(ICONS, appId)) return [];
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.6');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    for (const d of ICONS[appId]) {
        const path = document.createElementNS(ns, 'path');
        path.setAttribute('d', d);
        svg.append(path);
    }
    return [svg];
}

function render(status) {
    const loggedIn = status.logged_in === true;
    signedOut.hidden = loggedIn;
    signedIn.hidden = !loggedIn;
    signedIn.classList.remove('no-status');
    if (loggedIn) {
        const account = status.account || {};
        who.textContent = account.email ? account.email : `Klucz ${account.prefix || ''}…`;
        avatar.textContent = initials(account.email);
        renderApps(status.apps || []);
    }
    fit();
}

function renderApps(list) {
    let focused = null;
    for (const [id, controls] of rowControls) {
        if (document.activeElement === controls.toggle) focused = { id, restart: false };
        if (document.activeElement === controls.restart) focused = { id, restart: true };
    }
    const drawn = new Map();
    const rows = list.map((app) => {
        const missing = app.state === 'not_installed';
        const row = el('li', missing ? 'app missing' : 'app');
        const iconBox = el('div', 'icon');
        iconBox.append(...icon(app.id));

        let restartButton = null;
        const text = el('div', 'text');
        text.append(el('p', 'title', app.name), el('p', 'covers', (app.covers || []).join(', ')));
        if (app.state === 'pending') text.append(el('p', 'hint', 'Czeka na zatwierdzenie'));
        if (missing) text.append(el('p', 'hint', 'Nie znaleziono na tym komputerze'));
        if (pendingRestart.has(app.id)) {
            text.append(el('p', 'hint', 'Zadziała po ponownym uruchomieniu'));
            const reopen = el('div', 'reopen');
            const running = restarting.has(app.id);
            const button = el('button', '', running ? 'Uruchamiam ponownie…' : 'Uruchom ponownie');
            button.type = 'button';
            button.disabled = running;
            const name = pendingRestart.get(app.id);
            button.addEventListener('click', () => runRestart(app.id, name, button));
            reopen.append(button);
            restartButton = button;
            text.append(reopen);
        }

        const label = el('label', 'switch');
        const input = el('input');
        input.type = 'checkbox';
        input.setAttribute('role', 'switch');
        input.setAttribute('aria-label', `${app.name}: vantrel`);
        input.checked = app.state === 'on' || app.state === 'manual' || app.state === 'pending';
        input.disabled = missing;
        input.addEventListener('change', () => toggle(app, input));
        label.append(input, el('span'));

        row.append(iconBox, text, label);
        drawn.set(app.id, { toggle: input, restart: restartButton });
        return row;
    });
    rowControls = drawn;
    apps.replaceChildren(...rows);
    if (focused) focusRow(focused.id, focused.restart);
}

async function refreshBilling() {
    let info = null;
    try {
        info = await shell.call('account');
    } catch (e) {
        info = null;
    }
    billing.className = 'sub';
    if (info == null) {
        billingText.textContent = 'Status płatności: brak danych';
        fit();
        return;
    }
    if (info.email) who.textContent = info.email;
    const status = info.payment_status;
    const payment = typeof status === 'string' && Object.hasOwn(PAYMENT, status) ? PAYMENT[status] : null;
    const label = payment ? payment.label : (status == null || status === '' ? 'Status nieznany' : String(status));
    let text = [info.plan, label].filter((part) => part != null && part !== '').join(' · ');
    const limit = info.budget_limit_usd;
    if (typeof limit === 'number' && limit !== 0) {
        const used = typeof info.budget_used_usd === 'number' ? info.budget_used_usd : 0;
        const left = Math.max(0, limit - used);
        text += ` · zostało $${Math.round(left)} z $${Math.round(limit)}`;
    }
    if (payment) billing.classList.add(payment.tone);
    billingText.textContent = text;
    fit();
}

async function refresh() {
    let status;
    try {
        status = await shell.call('status');
    } catch (e) {
        if (signedOut.hidden && signedIn.hidden) {
            // No view was ever shown: the signed-in view shows its message
            // line alone, so the error is seen in a window fitted to it.
            signedIn.classList.add('no-status');
            signedIn.hidden = false;
        }
        setMsg(notes, e, true);
        return;
    }
    render(status);
    if (status.logged_in === true) {
        refreshBilling();
        const call = ++autostartCalls;
        try {
            const on = (await shell.call('autostart')) === true;
            if (call === autostartCalls) autostart.checked = on;
        } catch (e) {
            // The checkbox keeps its state.
        }
    }
}

async function toggle(app, input) {
    const on = input.checked;
    if (busy) {
        input.checked = !on;
        return;
    }
    busy = true;
    setMsg(notes, '');
    try {
        const result = await shell.call('switch', { app: app.id, on });
        const restart = typeof result.restart === 'string' && result.restart !== '' ? result.restart : null;
        if (restart) pendingRestart.set(app.id, restart);
        else pendingRestart.delete(app.id);
        render(result.status);
        let lines = [];
        if (Array.isArray(result.notes) && result.notes.length > 0) lines = result.notes;
        else if (!restart) lines = [`Dalej: ${app.after_switch}.`];
        setMsg(notes, lines.join('\n'));
    } catch (e) {
        input.checked = !on;
        setMsg(notes, e, true);
    } finally {
        busy = false;
    }
}

async function runRestart(appId, name, button) {
    const focused = document.activeElement === button;
    restarting.add(appId);
    button.disabled = true;
    button.textContent = 'Uruchamiam ponownie…';
    try {
        const outcome = await shell.call('restart_app', { app: appId });
        const texts = {
            restarted: `${name} uruchomiona ponownie, już przez nowe ustawienia.`,
            not_needed: `${name} jest zamknięta; zmiana zadziała przy następnym uruchomieniu.`,
            dry_run: `Tryb testowy: ${name} zostałaby uruchomiona ponownie.`,
            ask_user: `Zamknij i otwórz ${name} ręcznie: ${outcome.reason}.`,
        };
        const askUser = outcome.result === 'ask_user';
        if (!askUser) pendingRestart.delete(appId);
        setMsg(notes, Object.hasOwn(texts, outcome.result) ? texts[outcome.result] : '', askUser);
    } catch (e) {
        setMsg(notes, `Zamknij i otwórz ${name} ręcznie (${e}).`, true);
    }
    restarting.delete(appId);
    await refresh();
    if (focused) focusRow(appId, true);
}

function addResult(ok, text, lineClass) {
    const line = el('li', lineClass);
    line.append(el('span', ok ? 'ok' : 'bad', ok ? '✓' : '!'), el('span', '', text));
    testResults.append(line);
}

async function runTest() {
    const focused = document.activeElement === testButton;
    testButton.disabled = true;
    testButton.textContent = 'Sprawdzam…';
    testResults.replaceChildren();
    fit();
    try {
        const probes = await shell.call('test');
        for (const probe of probes) {
            const gateway = probe.gateway === 'claude' ? 'Claude' : 'Codex';
            addResult(probe.result === 'ok', `${gateway}: ${probe.message}`);
        }
    } catch (e) {
        addResult(false, e, 'bad');
    } finally {
        testButton.disabled = false;
        testButton.textContent = 'Testuj połączenie';
        fit();
        if (focused) focusAgain(testButton);
    }
}

function setSignInControls(enabled) {
    for (const control of signedOut.querySelectorAll('button, input')) control.disabled = !enabled;
}

// One sign-in attempt; true once it has an answer.
async function signIn(waitText, attempt) {
    const acted = document.activeElement;
    setMsg(loginMsg, waitText);
    setSignInControls(false);
    try {
        const prefix = await attempt();
        if (typeof prefix === 'string' && prefix !== '') {
            paste.open = true;
            setMsg(loginMsg, `To konto ma już klucz (${prefix}…). Wklej go poniżej, z ${ACCOUNT_PAGE}.`);
        } else {
            setMsg(loginMsg, '');
            await refresh();
        }
        return true;
    } catch (e) {
        setMsg(loginMsg, e, true);
        return false;
    } finally {
        setSignInControls(true);
        if (signedOut.contains(acted)) focusAgain(acted);
    }
}

// A form is sent once until its answer comes: a double click or another
// Return meanwhile sends nothing (two SMS, two keys).
function onSubmit(formId, handler) {
    let sending = false;
    $(formId).addEventListener('submit', async (event) => {
        event.preventDefault();
        if (sending) return;
        sending = true;
        try {
            await handler();
        } finally {
            sending = false;
        }
    });
}

function attachSignIn() {
    for (const button of signedOut.querySelectorAll('[data-provider]')) {
        button.addEventListener('click', () => signIn('Dokończ logowanie w przeglądarce…',
            () => shell.call('login_browser', { provider: button.dataset.provider, rotate: false })));
    }

    onSubmit('email-form', () => {
        const email = $('email').value.trim();
        if (!email.includes('@')) {
            setMsg(loginMsg, 'Wpisz adres e-mail.', true);
            return;
        }
        return signIn(`Wysłałem link na ${email}. Otwórz go na tym komputerze.`,
            () => shell.call('login_email', { email }));
    });

    onSubmit('phone-form', async () => {
        const phone = $('phone').value.trim();
        if (phone === '') {
            setMsg(loginMsg, 'Wpisz numer telefonu.', true);
            return;
        }
        setMsg(loginMsg, 'Wysyłam SMS…');
        try {
            const number = await shell.call('phone_send', { phone });
            phoneSent = number;
            codeForm.hidden = false;
            $('code').focus();
            setMsg(loginMsg, `Kod wysłany na ${number}.`);
        } catch (e) {
            setMsg(loginMsg, e, true);
        }
    });

    onSubmit('code-form', async () => {
        const code = $('code').value.trim();
        if (!/^[0-9]{4,8}$/.test(code)) {
            setMsg(loginMsg, 'Wpisz kod z SMS-a.', true);
            return;
        }
        const done = await signIn('Sprawdzam kod…', () => shell.call('phone_verify', { phone: phoneSent, code }));
        if (done) {
            $('code').value = '';
            codeForm.hidden = true;
            fit();
        }
    });

    onSubmit('key-form', async () => {
        const key = $('key');
        try {
            await shell.call('login_key', { key: key.value });
            key.value = '';
            setMsg(loginMsg, '');
            await refresh();
        } catch (e) {
            setMsg(loginMsg, e, true);
        }
    });

    paste.addEventListener('toggle', fit);
}

function disarmLogout() {
    logoutButton.classList.remove('danger');
    logoutButton.textContent = 'Wyloguj';
}

async function onLogout() {
    if (!logoutButton.classList.contains('danger')) {
        // A dialog would close the panel, so the button asks a second time itself.
        logoutButton.classList.add('danger');
        logoutButton.textContent = 'Na pewno?';
        setMsg(notes, 'Wylogowanie przywróci oryginalne ustawienia wszystkich aplikacji.');
        clearTimeout(confirmTimer);
        confirmTimer = setTimeout(() => {
            confirmTimer = null;
            disarmLogout();
            setMsg(notes, '');
        }, LOGOUT_CONFIRM_MS);
        return;
    }
    clearTimeout(confirmTimer);
    confirmTimer = null;
    disarmLogout();
    try {
        const steps = await shell.call('logout');
        setMsg(notes, '');
        await refresh();
        setMsg(loginMsg, (Array.isArray(steps) ? steps : []).join('\n'));
    } catch (e) {
        setMsg(notes, e, true);
    }
}

async function onAutostartChange() {
    const wanted = autostart.checked;
    const call = ++autostartCalls;
    autostartChange = call;
    try {
        const on = (await shell.call('autostart', { enabled: wanted })) === true;
        if (call === autostartChange) autostart.checked = on;
    } catch (e) {
        if (call !== autostartChange) return;
        autostart.checked = !wanted;
        setMsg(notes, e, true);
    }
}

async function checkUpdate() {
    try {
        const info = await shell.call('check_update');
        if (info == null) {
            update.hidden = true;
        } else {
            updateText.textContent = `Dostępna wersja ${info.version}`;
            update.hidden = false;
        }
    } catch (e) {
        update.hidden = true;
    }
    fit();
}

async function installUpdate() {
    const focused = document.activeElement === updateInstall;
    updateInstall.disabled = true;
    updateInstall.textContent = 'Instaluję…';
    try {
        // On success the application restarts and this page goes with it.
        await shell.call('install_update');
    } catch (e) {
        updateInstall.disabled = false;
        updateInstall.textContent = 'Zainstaluj';
        updateText.textContent = `Aktualizacja nie powiodła się: ${e}`;
        fit();
        if (focused) focusAgain(updateInstall);
    }
}

if (navigator.userAgent.includes('Mac')) document.documentElement.classList.add('mac');

testButton.addEventListener('click', runTest);
attachSignIn();
logoutButton.addEventListener('click', onLogout);
autostart.addEventListener('change', onAutostartChange);
document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') shell.hide();
});
updateInstall.addEventListener('click', installUpdate);

checkUpdate();
setInterval(checkUpdate, UPDATE_EVERY_MS);
window.addEventListener('focus', refresh);
refresh();
