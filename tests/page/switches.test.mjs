// Switches, restarts of client apps and the gateway test.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { setup, signedIn, withState } from './harness.mjs';

// The switch of a row, by the app's position.
const flip = (panel, index) => panel.page.locator('#apps input').nth(index).click({ force: true });

describe('switches', () => {
    const env = setup();

    const answers = [
        {
            name: 'notes are shown one per line',
            result: { status: signedIn(undefined, withState('claude-code', 'on')), notes: ['Dodano apiKeyHelper', 'Uwaga: ANTHROPIC_API_KEY w powłoce'], restart: null },
            notes: 'Dodano apiKeyHelper\nUwaga: ANTHROPIC_API_KEY w powłoce', rows: [[], [], ['Nie znaleziono na tym komputerze']],
        },
        {
            name: 'no notes, no restart: what to do next',
            result: { status: signedIn(undefined, withState('claude-code', 'on')), notes: [], restart: null },
            notes: 'Dalej: nowa sesja Claude Code w terminalu.', rows: [[], [], ['Nie znaleziono na tym komputerze']],
        },
        {
            name: 'a restart: nothing in notes, the hint and button in the row',
            result: { status: signedIn(undefined, withState('claude-code', 'on')), notes: [], restart: 'Claude Code' },
            notes: '', rows: [[], ['Zadziała po ponownym uruchomieniu'], ['Nie znaleziono na tym komputerze']],
        },
    ];
    for (const c of answers) {
        it(`switch answer: ${c.name}`, async () => {
            const panel = await env.open({ answers: { status: signedIn(), switch: c.result } });
            await panel.page.evaluate(() => {
                document.getElementById('notes').textContent = 'stale';
            });
            await flip(panel, 1);
            await panel.settle();
            assert.deepEqual(panel.shell.of('switch'), [{ app: 'claude-code', on: true }]);
            assert.deepEqual(await panel.message('#notes'), { text: c.notes, error: false });
            const rows = await panel.rows();
            assert.deepEqual(rows.map((r) => r.hints), c.rows);
            assert.deepEqual(rows.map((r) => r.on), [true, true, false]);
            assert.equal(rows[1].reopen, c.result.restart ? 'Uruchom ponownie' : null);
            if (c.notes.includes('\n')) {
                // Two notes are two lines on the screen.
                const lines = await panel.page.locator('#notes').evaluate((e) => Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)));
                assert.equal(lines, 2);
            }
            await panel.assertFitted();
        });
    }

    it('a failed switch goes back and shows the error', async () => {
        const panel = await env.open({ answers: { status: signedIn() } });
        panel.shell.fail('switch', 'najpierw się zaloguj');
        await flip(panel, 0);
        await panel.settle();
        assert.deepEqual(panel.shell.of('switch'), [{ app: 'codex', on: false }]);
        assert.equal((await panel.rows())[0].on, true);
        assert.deepEqual(await panel.message('#notes'), { text: 'najpierw się zaloguj', error: true });
        await panel.assertFitted();
    });

    it('a second flip while a switch runs is undone at once; the first still arrives', async () => {
        const panel = await env.open({ answers: { status: signedIn() } });
        const gate = panel.shell.hold('switch');
        await flip(panel, 1);
        await gate.arrived;
        await flip(panel, 0);
        await panel.settle();
        assert.equal((await panel.rows())[0].on, true, 'the second flip is undone');
        assert.equal(panel.shell.of('switch').length, 1);
        gate.answer({ status: signedIn(undefined, withState('claude-code', 'on')), notes: ['Gotowe'], restart: null });
        await panel.settle();
        assert.deepEqual((await panel.rows()).map((r) => r.on), [true, true, false]);
        assert.equal(await panel.textContent('#notes'), 'Gotowe');
        // Not busy any more.
        panel.shell.answer('switch', { status: signedIn(), notes: [], restart: null });
        await flip(panel, 1);
        await panel.settle();
        assert.equal(panel.shell.of('switch').length, 2);
    });

    it('a switch that is disabled for a missing app does not react', async () => {
        const panel = await env.open({ answers: { status: signedIn() } });
        await panel.page.locator('#apps li').nth(2).locator('.switch').click({ force: true });
        await panel.settle();
        assert.deepEqual(panel.shell.of('switch'), []);
        assert.equal((await panel.rows())[2].on, false);
    });

    const restarts = [
        { name: 'restarted', outcome: { result: 'restarted', name: 'Codex' }, text: 'Codex uruchomiona ponownie, już przez nowe ustawienia.', error: false, keeps: false },
        { name: 'not needed', outcome: { result: 'not_needed' }, text: 'Codex jest zamknięta; zmiana zadziała przy następnym uruchomieniu.', error: false, keeps: false },
        { name: 'dry run', outcome: { result: 'dry_run', name: 'Codex' }, text: 'Tryb testowy: Codex zostałaby uruchomiona ponownie.', error: false, keeps: false },
        { name: 'ask the user', outcome: { result: 'ask_user', name: 'Codex', reason: 'Codex nie odpowiada' }, text: 'Zamknij i otwórz Codex ręcznie: Codex nie odpowiada.', error: true, keeps: true },
        { name: 'an error', error_text: 'cannot run osascript', text: 'Zamknij i otwórz Codex ręcznie (cannot run osascript).', error: true, keeps: true },
    ];
    for (const c of restarts) {
        it(`restart: ${c.name}`, async () => {
            const status = signedIn();
            const panel = await env.open({
                answers: { status, switch: { status, notes: [], restart: 'Codex' } },
            });
            // Off and on again: Codex asks for a restart.
            await flip(panel, 0);
            await panel.settle();
            assert.equal((await panel.rows())[0].reopen, 'Uruchom ponownie');
            if (c.outcome) panel.shell.answer('restart_app', c.outcome);
            else panel.shell.fail('restart_app', c.error_text);
            const gate = panel.shell.hold('restart_app');
            await panel.page.locator('#apps .reopen button').click();
            const args = await gate.arrived;
            assert.deepEqual(args, { app: 'codex' });
            const button = panel.page.locator('#apps .reopen button');
            assert.equal(await button.textContent(), 'Uruchamiam ponownie…');
            assert.equal(await button.isDisabled(), true);
            if (c.outcome) gate.answer(c.outcome);
            else gate.fail(c.error_text);
            await panel.settle();
            assert.deepEqual(await panel.message('#notes'), { text: c.text, error: c.error });
            // The status is read again and the rows redrawn.
            assert.equal(panel.shell.of('status').length, 2);
            const row = (await panel.rows())[0];
            assert.equal(row.reopen, c.keeps ? 'Uruchom ponownie' : null);
            assert.deepEqual(row.hints, c.keeps ? ['Zadziała po ponownym uruchomieniu'] : []);
            await panel.assertFitted();
        });
    }

    it('a restart stays running through redraws of the rows: no second restart', async () => {
        const panel = await env.open({ answers: { status: signedIn(), switch: { status: signedIn(), notes: [], restart: 'Codex' } } });
        await flip(panel, 0);
        await panel.settle();
        const gate = panel.shell.hold('restart_app');
        await panel.page.locator('#apps .reopen button').click();
        await gate.arrived;
        const button = panel.page.locator('#apps .reopen button');
        const redraws = [
            ['a focus refresh', () => panel.page.evaluate(() => window.dispatchEvent(new Event('focus')))],
            ['another app switched', () => flip(panel, 1)],
        ];
        for (const [name, redraw] of redraws) {
            panel.shell.answer('switch', { status: signedIn(undefined, withState('claude-code', 'on')), notes: [], restart: null });
            await redraw();
            await panel.settle();
            assert.deepEqual([await button.textContent(), await button.isDisabled()], ['Uruchamiam ponownie…', true], name);
            await button.evaluate((b) => b.click());
            await panel.settle();
            assert.equal(panel.shell.of('restart_app').length, 1, name);
        }
        gate.answer({ result: 'restarted', name: 'Codex' });
        await panel.settle();
        assert.equal(await panel.textContent('#notes'), 'Codex uruchomiona ponownie, już przez nowe ustawienia.');
        assert.equal((await panel.rows())[0].reopen, null);
    });

    it('test: one line per probe in the order answered, the button back after', async () => {
        const panel = await env.open({ answers: { status: signedIn() } });
        const gate = panel.shell.hold('test');
        await panel.click('#test');
        await gate.arrived;
        assert.equal(await panel.textContent('#test'), 'Sprawdzam…');
        assert.equal(await panel.page.locator('#test').isDisabled(), true);
        gate.answer([
            { gateway: 'claude', url: 'https://claude.vantrel.ai/v1/models', result: 'ok', http: 200, message: 'działa (200)' },
            { gateway: 'codex', url: 'https://codex.vantrel.ai/v1/models', result: 'key_rejected', http: 401, message: 'klucz odrzucony (401)' },
            { gateway: 'other', url: '', result: 'offline', http: null, message: 'brak sieci' },
        ]);
        await panel.settle();
        const lines = await panel.page.locator('#test-results li').evaluateAll((items) =>
            items.map((li) => [li.className, li.children[0].className, li.children[0].textContent, li.children[1].textContent]));
        assert.deepEqual(lines, [
            ['', 'ok', '✓', 'Claude: działa (200)'],
            ['', 'bad', '!', 'Codex: klucz odrzucony (401)'],
            ['', 'bad', '!', 'Codex: brak sieci'],
        ]);
        assert.equal(await panel.textContent('#test'), 'Testuj połączenie');
        assert.equal(await panel.page.locator('#test').isDisabled(), false);
        await panel.assertFitted();

        // A second run empties the list first; an error is one bad line.
        panel.shell.fail('test', 'niezalogowano; otwórz vantrel i zaloguj się');
        await panel.click('#test');
        const after = await panel.page.locator('#test-results li').evaluateAll((items) =>
            items.map((li) => [li.className, li.children[0].className, li.children[1].textContent]));
        assert.deepEqual(after, [['bad', 'bad', 'niezalogowano; otwórz vantrel i zaloguj się']]);
        assert.equal(await panel.textContent('#test'), 'Testuj połączenie');
        await panel.assertFitted();
    });
});
