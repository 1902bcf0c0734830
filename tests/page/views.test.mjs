// What the page shows from the status and the account query.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ACCOUNT, APPS, CommandError, SIGNED_OUT, setup, signedIn } from './harness.mjs';

describe('views', () => {
    const env = setup();

    it('shows nothing until the status is read, then the view the status names', async () => {
        let gate;
        const panel = await env.open({ prepare: (shell) => (gate = shell.hold('status')) });
        assert.equal(await panel.isHidden('#signed-out'), true);
        assert.equal(await panel.isHidden('#signed-in'), true);
        assert.equal(await panel.isHidden('#update'), true);
        assert.equal(await panel.isHidden('#code-form'), true);
        assert.equal(await panel.page.locator('#paste').evaluate((d) => d.open), false);
        gate.answer(SIGNED_OUT);
        await panel.settle();
        assert.equal(await panel.isHidden('#signed-out'), false);
        assert.equal(await panel.isHidden('#signed-in'), true);
        await panel.assertFitted();

        panel.shell.answer('status', signedIn());
        await panel.page.evaluate(() => window.dispatchEvent(new Event('focus')));
        await panel.settle();
        assert.equal(await panel.isHidden('#signed-out'), true);
        assert.equal(await panel.isHidden('#signed-in'), false);
        await panel.assertFitted();
        // Signed in: the billing line and the checkbox are read afresh.
        assert.deepEqual(panel.shell.of('autostart'), [{}]);
        assert.equal(panel.shell.of('account').length, 1);
    });

    it('of two status reads in flight, the answer that arrives last is drawn', async () => {
        const panel = await env.open();
        const first = panel.shell.hold('status');
        const second = panel.shell.hold('status');
        await panel.page.evaluate(() => window.dispatchEvent(new Event('focus')));
        await first.arrived;
        await panel.page.evaluate(() => window.dispatchEvent(new Event('focus')));
        await second.arrived;
        second.answer(SIGNED_OUT);
        await panel.settle();
        first.answer(signedIn());
        await panel.settle();
        assert.equal(await panel.isHidden('#signed-in'), false);
        await panel.assertFitted();
    });

    it('calls at load check_update and status, with empty argument objects', async () => {
        const panel = await env.open();
        assert.deepEqual(panel.shell.names().filter((n) => !n.startsWith('window.')).sort(), ['check_update', 'status']);
        assert.deepEqual(panel.shell.of('status'), [{}]);
    });

    for (const missing of ['currentWindow', 'LogicalSize']) {
        it(`without ${missing} the page works and never sizes its window`, async () => {
            const panel = await env.open({ without: [missing], answers: { status: signedIn(), account: ACCOUNT } });
            assert.equal(await panel.isHidden('#signed-in'), false);
            assert.equal(await panel.textContent('#billing-text'), 'Pro · Opłacone · zostało $38 z $50');
            assert.deepEqual(panel.shell.sizes(), []);
        });
    }

    it('shows a failed status in notes, as an error', async () => {
        const panel = await env.open({ answers: { status: signedIn() } });
        panel.shell.fail('status', 'changes.json is corrupt: bad token');
        await panel.page.evaluate(() => window.dispatchEvent(new Event('focus')));
        await panel.settle();
        assert.deepEqual(await panel.message('#notes'), { text: 'changes.json is corrupt: bad token', error: true });
        await panel.assertFitted();
    });

    for (const scheme of ['light', 'dark']) {
        it(`a failed first status shows its error in a window fitted to it (${scheme})`, async () => {
            const error = 'changes.json is corrupt: bad token';
            const panel = await env.open({ colorScheme: scheme, answers: { status: new CommandError(error) } });
            assert.deepEqual(await panel.message('#notes'), { text: error, error: true });
            const height = await panel.probe('panelHeight');
            const notes = await panel.probe('box', '#notes');
            assert.ok(notes.height > 0 && notes.bottom <= height, `the error at ${notes.top}-${notes.bottom} in ${height} px`);
            // The error alone: no account, no switches, no footer below it.
            for (const part of ['.account', 'footer', '#signed-out']) assert.equal((await panel.probe('box', part)).height, 0, part);
            assert.ok(height < 80, `a window of ${height} px`);
            await panel.assertFitted();
            await panel.screenshot(`status-failed-${scheme}`);

            // Read again at the next opening: the view the status names, whole.
            panel.shell.answer('status', signedIn());
            await panel.page.evaluate(() => window.dispatchEvent(new Event('focus')));
            await panel.settle();
            for (const part of ['.account', 'footer']) assert.ok((await panel.probe('box', part)).height > 0, part);
            await panel.assertFitted();
        });
    }

    const labels = [
        { name: 'e-mail', account: { email: 'jan.kowalski@firma.pl', prefix: 'vt_3f9a' }, who: 'jan.kowalski@firma.pl', avatar: 'JA' },
        { name: 'no e-mail: the key prefix', account: { email: null, prefix: 'vt_3f9a' }, who: 'Klucz vt_3f9a…', avatar: 'vt' },
        { name: 'no account at all', account: null, who: 'Klucz …', avatar: 'vt' },
        { name: 'phone number', account: { email: '+48600123456', prefix: 'x' }, who: '+48600123456', avatar: '#' },
        { name: 'one ASCII letter', account: { email: 'ó1a@ś.ż', prefix: 'x' }, who: 'ó1a@ś.ż', avatar: 'A' },
        { name: 'no ASCII letter', account: { email: 'żółć@ęą.ść', prefix: 'x' }, who: 'żółć@ęą.ść', avatar: 'vt' },
        { name: 'letters after digits and marks', account: { email: '12-x.Yz@q.pl', prefix: 'x' }, who: '12-x.Yz@q.pl', avatar: 'XY' },
    ];
    for (const c of labels) {
        it(`account label and avatar: ${c.name}`, async () => {
            const panel = await env.open({ answers: { status: signedIn(c.account) } });
            assert.equal(await panel.textContent('#who'), c.who);
            assert.equal(await panel.textContent('#avatar'), c.avatar);
        });
    }

    const bills = [
        { name: 'no data', account: null, text: 'Status płatności: brak danych', tone: '' },
        { name: 'query failed', account: new CommandError('boom'), text: 'Status płatności: brak danych', tone: '' },
        { name: 'active with budget', account: ACCOUNT, text: 'Pro · Opłacone · zostało $38 z $50', tone: 'ok' },
        { name: 'trial', account: { ...ACCOUNT, payment_status: 'trial', budget_limit_usd: null }, text: 'Pro · Okres próbny', tone: 'ok' },
        { name: 'past due', account: { ...ACCOUNT, payment_status: 'past_due', budget_limit_usd: 0 }, text: 'Pro · Zaległa płatność', tone: 'warn' },
        { name: 'unpaid', account: { ...ACCOUNT, payment_status: 'unpaid', budget_limit_usd: 0 }, text: 'Pro · Nieopłacone', tone: 'bad' },
        { name: 'canceled', account: { ...ACCOUNT, payment_status: 'canceled', plan: '', budget_limit_usd: 0 }, text: 'Subskrypcja anulowana', tone: 'bad' },
        { name: 'unknown state shown raw', account: { ...ACCOUNT, payment_status: 'incomplete', budget_limit_usd: 0 }, text: 'Pro · incomplete', tone: '' },
        { name: 'a name of the object prototype is no state', account: { ...ACCOUNT, payment_status: 'constructor', budget_limit_usd: 0 }, text: 'Pro · constructor', tone: '' },
        { name: 'null state', account: { ...ACCOUNT, payment_status: null, plan: null, budget_limit_usd: 0 }, text: 'Status nieznany', tone: '' },
        { name: 'overspent', account: { ...ACCOUNT, budget_used_usd: 75.2 }, text: 'Pro · Opłacone · zostało $0 z $50', tone: 'ok' },
        { name: 'nothing used, rounding', account: { ...ACCOUNT, budget_used_usd: null, budget_limit_usd: 19.5 }, text: 'Pro · Opłacone · zostało $20 z $20', tone: 'ok' },
    ];
    for (const c of bills) {
        it(`billing line: ${c.name}`, async () => {
            const panel = await env.open({ answers: { status: signedIn(), account: c.account } });
            assert.equal(await panel.textContent('#billing-text'), c.text);
            assert.equal(await panel.page.locator('#billing').getAttribute('class'), c.tone ? `sub ${c.tone}` : 'sub');
            await panel.assertFitted();
        });
    }

    it('billing e-mail replaces the label, not the avatar; an old tone goes', async () => {
        const panel = await env.open({
            answers: { status: signedIn({ email: null, prefix: 'vt_1' }), account: { ...ACCOUNT, email: 'ewa@firma.pl', payment_status: 'unpaid' } },
        });
        assert.equal(await panel.textContent('#who'), 'ewa@firma.pl');
        assert.equal(await panel.textContent('#avatar'), 'vt');
        panel.shell.answer('account', null);
        await panel.page.evaluate(() => window.dispatchEvent(new Event('focus')));
        await panel.settle();
        assert.equal(await panel.page.locator('#billing').getAttribute('class'), 'sub');
        assert.equal(await panel.textContent('#who'), 'Klucz vt_1…');
    });

    it('draws one row per app with its hints, switch state and label', async () => {
        const apps = [
            { ...APPS[0], state: 'manual' },
            { ...APPS[1], state: 'off', covers: [] },
            { ...APPS[2], state: 'pending' },
            { ...APPS[2], id: 'unknown-app', name: 'Inna', state: 'not_installed' },
        ];
        const panel = await env.open({ answers: { status: signedIn(undefined, apps) } });
        assert.deepEqual(await panel.rows(), [
            { className: 'app', title: 'Codex', covers: 'CLI, aplikacja Codex', hints: [], reopen: null, on: true, disabled: false, label: 'Codex: vantrel' },
            { className: 'app', title: 'Claude Code', covers: '', hints: [], reopen: null, on: false, disabled: false, label: 'Claude Code: vantrel' },
            { className: 'app', title: 'Claude Desktop', covers: 'czat, Cowork, Code', hints: ['Czeka na zatwierdzenie'], reopen: null, on: true, disabled: false, label: 'Claude Desktop: vantrel' },
            { className: 'app missing', title: 'Inna', covers: 'czat, Cowork, Code', hints: ['Nie znaleziono na tym komputerze'], reopen: null, on: false, disabled: true, label: 'Inna: vantrel' },
        ]);
        // Known apps get their drawing; an unknown id an empty icon.
        const icons = await panel.page.locator('#apps .icon').evaluateAll((boxes) =>
            boxes.map((b) => (b.childNodes.length === 0 ? 'empty' : `${b.firstChild.tagName} of ${b.querySelectorAll('path').length}`)));
        assert.deepEqual(icons, ['svg of 3', 'svg of 3', 'svg of 1', 'empty']);
        await panel.assertFitted();
    });

    it('for assistive technology: named inputs, a heading in the signed-in view, live regions', async () => {
        const panel = await env.open({ answers: { status: signedIn() } });
        const inputs = await panel.page.locator('#signed-out input').evaluateAll((all) =>
            all.map((i) => [i.id, i.getAttribute('aria-label'), i.placeholder]));
        assert.deepEqual(inputs.map(([id, label]) => [id, label]), inputs.map(([id, , placeholder]) => [id, placeholder]));
        // Like the signed-out view, the signed-in view has its heading.
        assert.deepEqual(await panel.page.locator('#signed-in').getByRole('heading').allTextContents(), ['vantrel']);
        // The signed-in view's heading is for assistive technology only: the
        // account header still starts 16px below the top.
        assert.equal((await panel.probe('box', '.account')).top, 16);
        assert.ok((await panel.probe('box', '#signed-in h1')).width <= 1);
        const live = await panel.page.evaluate(() => ['update', 'login-msg', 'notes', 'test-results'].map((id) => {
            const e = document.getElementById(id);
            return [id, e.getAttribute('aria-live') || { status: 'polite', log: 'polite', alert: 'assertive' }[e.getAttribute('role')] || null];
        }));
        assert.deepEqual(live, [['update', 'polite'], ['login-msg', 'polite'], ['notes', 'polite'], ['test-results', 'polite']]);
    });

    it('shows markup in names, covers and notes as text and runs none of it', async () => {
        const evil = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
        const apps = APPS.map((a) => ({ ...a, name: `${a.name}${evil}`, covers: [evil], after_switch: evil }));
        const panel = await env.open({
            answers: {
                status: signedIn({ email: `a${evil}@x.pl`, prefix: evil }, apps),
                account: { ...ACCOUNT, plan: evil, payment_status: evil, budget_limit_usd: null },
                switch: () => ({ status: signedIn({ email: `a${evil}@x.pl` }, apps), notes: [evil], restart: null }),
                check_update: { version: evil, notes: null },
            },
        });
        await panel.page.locator('#apps input').nth(1).click({ force: true });
        await panel.settle();
        assert.equal((await panel.rows())[0].title, `Codex${evil}`);
        assert.equal(await panel.textContent('#notes'), evil);
        assert.equal(await panel.textContent('#billing-text'), `${evil} · ${evil}`);
        assert.equal(await panel.textContent('#update-text'), `Dostępna wersja ${evil}`);
        assert.equal(await panel.page.evaluate(() => document.querySelectorAll('#panel img').length), 1);
        assert.equal(await panel.page.evaluate(() => window.__pwned), undefined);
    });
});
