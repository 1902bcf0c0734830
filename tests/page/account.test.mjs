// Sign-in, logout, start at login, Escape and the update banner.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { SIGNED_OUT, setup, signedIn } from './harness.mjs';

const controlsDisabled = (panel) =>
    panel.page.locator('#signed-out').evaluate((v) => [...v.querySelectorAll('button, input')].map((c) => c.disabled));

describe('sign-in', () => {
    const env = setup();

    // Each way of signing in: what the user does, the call it makes, the
    // wait text, and whether the controls are disabled meanwhile.
    const ways = [
        {
            name: 'Google', call: 'login_browser', args: { provider: 'google', rotate: false },
            wait: 'Dokończ logowanie w przeglądarce…', disables: true,
            act: (panel) => panel.page.locator('[data-provider=google]').click(),
        },
        {
            name: 'Microsoft', call: 'login_browser', args: { provider: 'azure', rotate: false },
            wait: 'Dokończ logowanie w przeglądarce…', disables: true,
            act: (panel) => panel.page.locator('[data-provider=azure]').click(),
        },
        {
            name: 'Apple', call: 'login_browser', args: { provider: 'apple', rotate: false },
            wait: 'Dokończ logowanie w przeglądarce…', disables: true,
            act: (panel) => panel.page.locator('[data-provider=apple]').click(),
        },
        {
            name: 'e-mail link', call: 'login_email', args: { email: 'anna@firma.pl' },
            wait: 'Wysłałem link na anna@firma.pl. Otwórz go na tym komputerze.', disables: true,
            act: async (panel) => {
                await panel.page.locator('#email').fill('  anna@firma.pl ');
                await panel.page.locator('#email-form button').click();
            },
        },
        {
            name: 'SMS code', call: 'phone_verify', args: { phone: '+48600123456', code: '123456' },
            wait: 'Sprawdzam kod…', disables: true,
            act: async (panel) => {
                await panel.submit('#phone-form', '#phone', '600 123 456');
                await panel.page.locator('#code').fill(' 123456 ');
                await panel.page.locator('#code').press('Enter');
            },
        },
    ];
    const outcomes = [
        { name: 'key stored', answer: null },
        { name: 'empty prefix counts as stored', answer: '' },
        { name: 'existing key', answer: 'vt_3f9a' },
        { name: 'error', error: 'Link wygasł' },
    ];
    for (const way of ways) {
        for (const outcome of outcomes) {
            it(`${way.name}: ${outcome.name}`, async () => {
                const panel = await env.open({ answers: { phone_send: '+48600123456' } });
                const gate = panel.shell.hold(way.call);
                await way.act(panel);
                assert.deepEqual(await gate.arrived, way.args);
                await panel.settle();
                assert.deepEqual(await panel.message('#login-msg'), { text: way.wait, error: false });
                assert.deepEqual(new Set(await controlsDisabled(panel)), new Set([way.disables]));
                await panel.assertFitted();

                panel.shell.answer('status', signedIn());
                if (outcome.error) gate.fail(outcome.error);
                else gate.answer(outcome.answer);
                await panel.settle();
                assert.deepEqual(new Set(await controlsDisabled(panel)), new Set([false]));
                const stored = !outcome.error && !outcome.answer;
                assert.equal(panel.shell.of('status').length, stored ? 2 : 1);
                assert.equal(await panel.isHidden('#signed-in'), !stored);
                const paste = await panel.page.locator('#paste').evaluate((d) => d.open);
                assert.equal(paste, Boolean(outcome.answer));
                const expected = outcome.error ? { text: outcome.error, error: true }
                    : outcome.answer ? { text: 'To konto ma już klucz (vt_3f9a…). Wklej go poniżej, z vantrel.ai/konto.', error: false }
                        : { text: '', error: false };
                assert.deepEqual(await panel.message('#login-msg'), expected);
                if (way.call === 'phone_verify') {
                    // Only an answered code hides the code form and empties it.
                    assert.equal(await panel.isHidden('#code-form'), !outcome.error);
                    assert.equal(await panel.page.locator('#code').inputValue(), outcome.error ? ' 123456 ' : '');
                }
                await panel.assertFitted();
            });
        }
    }

    it('phone: the answered number is kept for the code, the code form shown and focused', async () => {
        const panel = await env.open({ answers: { phone_send: '+48600123456', phone_verify: null } });
        const gate = panel.shell.hold('phone_send');
        await panel.page.locator('#phone').fill(' 600-123-456 ');
        await panel.page.locator('#phone').press('Enter');
        assert.deepEqual(await gate.arrived, { phone: '600-123-456' });
        await panel.settle();
        assert.deepEqual(await panel.message('#login-msg'), { text: 'Wysyłam SMS…', error: false });
        assert.deepEqual(new Set(await controlsDisabled(panel)), new Set([false]), 'sending a code disables nothing');
        gate.answer('+48600123456');
        await panel.settle();
        assert.equal(await panel.isHidden('#code-form'), false);
        assert.equal(await panel.page.evaluate(() => document.activeElement.id), 'code');
        assert.deepEqual(await panel.message('#login-msg'), { text: 'Kod wysłany na +48600123456.', error: false });
        await panel.assertFitted();
        // The field changed since; the number answered is what is verified.
        await panel.page.locator('#phone').fill('111');
        await panel.submit('#code-form', '#code', '1234');
        assert.deepEqual(panel.shell.of('phone_verify'), [{ phone: '+48600123456', code: '1234' }]);
    });

    it('phone: an error is shown and the code form stays hidden', async () => {
        const panel = await env.open();
        panel.shell.fail('phone_send', 'Nieprawidłowy numer telefonu');
        await panel.submit('#phone-form', '#phone', '12');
        assert.deepEqual(await panel.message('#login-msg'), { text: 'Nieprawidłowy numer telefonu', error: true });
        assert.equal(await panel.isHidden('#code-form'), true);
        await panel.assertFitted();
    });

    // Forms that leave their controls enabled while their call runs.
    const presses = [
        { name: '"Wyślij kod"', input: '#phone', value: '600123456', call: 'phone_send', answer: '+48600123456' },
        { name: '"Zapisz"', input: '#key', value: 'vt_abc', call: 'login_key', answer: null, open: '#paste summary' },
    ];
    for (const c of presses) {
        it(`one press, one request until the answer: ${c.name}`, async () => {
            const panel = await env.open({ answers: { [c.call]: c.answer } });
            if (c.open) await panel.click(c.open);
            const gate = panel.shell.hold(c.call);
            const form = panel.page.locator(c.input).locator('xpath=..');
            await panel.page.locator(c.input).fill(c.value);
            await form.locator('button').dblclick();
            await panel.page.locator(c.input).press('Enter');
            await gate.arrived;
            await panel.settle();
            assert.equal(panel.shell.of(c.call).length, 1);
            gate.answer(c.answer);
            await panel.settle();
            await panel.page.locator(c.input).fill(c.value);
            await form.locator('button').click();
            await panel.settle();
            assert.equal(panel.shell.of(c.call).length, 2, 'after the answer a press sends again');
        });
    }

    const refused = [
        { name: 'e-mail without an at sign', form: '#email-form', input: '#email', value: 'anna.firma.pl', text: 'Wpisz adres e-mail.' },
        { name: 'empty phone', form: '#phone-form', input: '#phone', value: '   ', text: 'Wpisz numer telefonu.' },
        { name: 'code of 3 digits', form: '#code-form', input: '#code', value: '123', text: 'Wpisz kod z SMS-a.' },
        { name: 'code of 9 digits', form: '#code-form', input: '#code', value: '123456789', text: 'Wpisz kod z SMS-a.' },
        { name: 'code with a space inside', form: '#code-form', input: '#code', value: '123 456', text: 'Wpisz kod z SMS-a.' },
        { name: 'code with other digits', form: '#code-form', input: '#code', value: '١٢٣٤', text: 'Wpisz kod z SMS-a.' },
    ];
    for (const c of refused) {
        it(`input check: ${c.name} calls nothing`, async () => {
            const panel = await env.open();
            await panel.page.evaluate(() => {
                document.getElementById('code-form').hidden = false;
            });
            panel.shell.clear();
            await panel.submit(c.form, c.input, c.value);
            assert.deepEqual(panel.shell.names().filter((n) => !n.startsWith('window.')), []);
            assert.deepEqual(await panel.message('#login-msg'), { text: c.text, error: true });
            await panel.assertFitted();
        });
    }

    it('pasted key: sent as typed; success empties the field and reads the status', async () => {
        const panel = await env.open({ answers: { login_key: null } });
        await panel.page.evaluate(() => {
            document.getElementById('login-msg').textContent = 'stale';
        });
        panel.shell.answer('status', signedIn());
        await panel.page.locator('#paste summary').click();
        await panel.settle();
        await panel.assertFitted();
        const gate = panel.shell.hold('login_key');
        await panel.page.locator('#key').fill(' vt_abc ');
        await panel.page.locator('#key-form button').click();
        assert.deepEqual(await gate.arrived, { key: ' vt_abc ' });
        assert.deepEqual(new Set(await controlsDisabled(panel)), new Set([false]), 'a pasted key disables nothing');
        gate.answer(null);
        await panel.settle();
        assert.equal(await panel.page.locator('#key').inputValue(), '');
        assert.deepEqual(await panel.message('#login-msg'), { text: '', error: false });
        assert.equal(await panel.isHidden('#signed-in'), false);
        await panel.assertFitted();
    });

    it('pasted key: an error is shown, the field kept', async () => {
        const panel = await env.open();
        panel.shell.fail('login_key', 'klucz musi zaczynać się od vt_');
        await panel.page.locator('#paste summary').click();
        await panel.submit('#key-form', '#key', 'abc');
        assert.deepEqual(await panel.message('#login-msg'), { text: 'klucz musi zaczynać się od vt_', error: true });
        assert.equal(await panel.page.locator('#key').inputValue(), 'abc');
        assert.equal(panel.shell.of('status').length, 1);
    });
});

describe('logout, start at login, Escape, update banner', () => {
    const env = setup();
    const NOTE = 'Wylogowanie przywróci oryginalne ustawienia wszystkich aplikacji.';

    it('logout asks twice; the answered steps are shown in the signed-out view', async () => {
        const panel = await env.open({ answers: { status: signedIn() } });
        await panel.click('#logout');
        assert.equal(await panel.textContent('#logout'), 'Na pewno?');
        assert.equal(await panel.hasClass('#logout', 'danger'), true);
        assert.deepEqual(await panel.message('#notes'), { text: NOTE, error: false });
        assert.deepEqual(panel.shell.of('logout'), []);
        await panel.assertFitted();

        panel.shell.answer('logout', ['Usuń profil vantrel w Ustawieniach systemowych', 'Zamknij Codex']).answer('status', SIGNED_OUT);
        await panel.click('#logout');
        assert.deepEqual(panel.shell.of('logout'), [{}]);
        assert.equal(await panel.textContent('#logout'), 'Wyloguj');
        assert.equal(await panel.hasClass('#logout', 'danger'), false);
        assert.equal(await panel.textContent('#notes'), '');
        assert.equal(await panel.isHidden('#signed-out'), false);
        assert.deepEqual(await panel.message('#login-msg'), { text: 'Usuń profil vantrel w Ustawieniach systemowych\nZamknij Codex', error: false });
        await panel.assertFitted();
    });

    it('logout: an error is shown in notes', async () => {
        const panel = await env.open({ answers: { status: signedIn() } });
        panel.shell.fail('logout', 'cannot write changes.json');
        await panel.click('#logout');
        await panel.click('#logout');
        assert.deepEqual(await panel.message('#notes'), { text: 'cannot write changes.json', error: true });
        assert.equal(await panel.isHidden('#signed-in'), false);
    });

    it('logout: the armed button resets after 4 s, and a later click arms it again', async () => {
        const panel = await env.open({ answers: { status: signedIn(), logout: [] }, clock: true });
        await panel.click('#logout');
        await panel.page.clock.runFor(3900);
        await panel.settle();
        assert.equal(await panel.hasClass('#logout', 'danger'), true);
        await panel.page.clock.runFor(200);
        await panel.settle();
        assert.equal(await panel.textContent('#logout'), 'Wyloguj');
        assert.equal(await panel.hasClass('#logout', 'danger'), false);
        assert.deepEqual(await panel.message('#notes'), { text: '', error: false });
        await panel.assertFitted();
        await panel.click('#logout');
        assert.deepEqual(panel.shell.of('logout'), []);
        assert.equal(await panel.textContent('#logout'), 'Na pewno?');
        await panel.page.clock.runFor(4100);
        await panel.settle();
        assert.equal(await panel.textContent('#logout'), 'Wyloguj');
    });

    const autostarts = [
        { name: 'switched on', from: false, answer: true, checked: true, notes: '' },
        { name: 'the answer wins', from: false, answer: false, checked: false, notes: '' },
        { name: 'an error puts it back', from: true, error: 'Tryb testowy: uruchamianie z systemem jest wyłączone', checked: true, notes: 'Tryb testowy: uruchamianie z systemem jest wyłączone' },
    ];
    for (const c of autostarts) {
        it(`start at login: ${c.name}`, async () => {
            const panel = await env.open({ answers: { status: signedIn(), autostart: c.from } });
            assert.equal(await panel.page.locator('#autostart').isChecked(), c.from);
            if (c.error) panel.shell.fail('autostart', c.error);
            else panel.shell.answer('autostart', c.answer);
            await panel.click('#autostart');
            assert.deepEqual(panel.shell.of('autostart').slice(1), [{ enabled: !c.from }]);
            assert.equal(await panel.page.locator('#autostart').isChecked(), c.checked);
            assert.deepEqual(await panel.message('#notes'), { text: c.notes, error: Boolean(c.error) });
        });
    }

    // The user's last request wins over the answers to earlier requests and
    // queries, whatever order they arrive in. Each step clicks the box, lets
    // the window gain the focus (a query), or answers the n-th call.
    const orders = [
        { name: 'on then off, answered last first', steps: ['click', 'click', ['answer', 1, false], ['answer', 0, true]], checked: false },
        { name: 'on then off, answered in order', steps: ['click', 'click', ['answer', 0, true], ['answer', 1, false]], checked: false },
        { name: "a refresh's query answered after the click", steps: ['focus', 'click', ['answer', 1, true], ['answer', 0, false]], checked: true },
        { name: 'an earlier change failing after the last one', steps: ['click', 'click', ['answer', 1, false], ['fail', 0, 'nie można zapisać wpisu']], checked: false },
        { name: 'the last change failing puts its box back', steps: ['click', 'click', ['answer', 0, true], ['fail', 1, 'nie można usunąć wpisu']], checked: true, notes: 'nie można usunąć wpisu' },
    ];
    for (const c of orders) {
        it(`start at login, answers out of order: ${c.name}`, async () => {
            const panel = await env.open({ answers: { status: signedIn(), autostart: false } });
            const gates = c.steps.filter((s) => typeof s === 'string').map(() => panel.shell.hold('autostart'));
            for (const step of c.steps) {
                if (step === 'click') await panel.page.locator('#autostart').click();
                else if (step === 'focus') await panel.page.evaluate(() => window.dispatchEvent(new Event('focus')));
                else if (step[0] === 'answer') gates[step[1]].answer(step[2]);
                else gates[step[1]].fail(step[2]);
                await panel.settle();
            }
            assert.equal(await panel.page.locator('#autostart').isChecked(), c.checked);
            assert.deepEqual(await panel.message('#notes'), { text: c.notes ?? '', error: Boolean(c.notes) });
        });
    }

    it('Escape hides the window from anywhere in the page', async () => {
        const panel = await env.open();
        await panel.page.locator('#email').focus();
        await panel.page.keyboard.press('Escape');
        await panel.page.locator('body').press('Escape');
        await panel.settle();
        assert.equal(panel.shell.of('window.hide').length, 2);
    });

    it('update banner: shown for an offered version, looked for every six hours', async () => {
        const panel = await env.open({ answers: { check_update: { version: '0.2.0', notes: null } }, clock: true });
        assert.equal(await panel.isHidden('#update'), false);
        assert.equal(await panel.textContent('#update-text'), 'Dostępna wersja 0.2.0');
        await panel.assertFitted();
        panel.shell.answer('check_update', null);
        // The page's clock stands a minute after its load (harness).
        await panel.page.clock.runFor(6 * 3600 * 1000 - 61_000);
        await panel.settle();
        assert.equal(panel.shell.of('check_update').length, 1);
        await panel.page.clock.runFor(60_000);
        await panel.settle();
        assert.equal(panel.shell.of('check_update').length, 2);
        assert.equal(await panel.isHidden('#update'), true);
        await panel.assertFitted();
        panel.shell.fail('check_update', 'offline');
        panel.shell.answer('check_update', { version: '0.3.0', notes: 'x' });
        await panel.page.clock.runFor(6 * 3600 * 1000);
        await panel.settle();
        assert.equal(await panel.isHidden('#update'), false);
        panel.shell.fail('check_update', 'Download request failed with status: 500');
        await panel.page.clock.runFor(6 * 3600 * 1000);
        await panel.settle();
        assert.equal(await panel.isHidden('#update'), true, 'a failed look hides the banner');
        await panel.assertFitted();
    });

    const installs = [
        { name: 'an error gives the button back with the sentence', error: 'signature mismatch', text: 'Aktualizacja nie powiodła się: signature mismatch', button: 'Zainstaluj', disabled: false },
        { name: 'no update any more keeps it waiting', answer: null, text: 'Dostępna wersja 0.2.0', button: 'Instaluję…', disabled: true },
    ];
    for (const c of installs) {
        it(`install: ${c.name}`, async () => {
            const panel = await env.open({ answers: { check_update: { version: '0.2.0', notes: null } } });
            const gate = panel.shell.hold('install_update');
            await panel.page.locator('#update-install').click();
            assert.deepEqual(await gate.arrived, {});
            assert.equal(await panel.textContent('#update-install'), 'Instaluję…');
            assert.equal(await panel.page.locator('#update-install').isDisabled(), true);
            if (c.error) gate.fail(c.error);
            else gate.answer(c.answer);
            await panel.settle();
            assert.equal(await panel.textContent('#update-text'), c.text);
            assert.equal(await panel.textContent('#update-install'), c.button);
            assert.equal(await panel.page.locator('#update-install').isDisabled(), c.disabled);
            await panel.assertFitted();
        });
    }
});
