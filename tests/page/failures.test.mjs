// Rejections that carry no text of their own: the page shows its general
// failure line wherever an error text would stand.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { SIGNED_OUT, setup, signedIn } from './harness.mjs';

const GENERAL = 'Nieznany błąd';
const ODD = [['an empty text', ''], ['an object', { code: 7 }], ['an object with a message', { message: 'boom' }], ['null', null], ['a number', 0]];
const resultLines = (panel) => panel.page.locator('#test-results li').evaluateAll((items) => items.map((li) => li.textContent));

describe('failures without a text', () => {
    const env = setup();

    // Where each failure shows: what the user does, and what is then read.
    const places = [
        {
            name: 'a switch, in notes', call: 'switch',
            act: (panel) => panel.page.locator('#apps input').nth(1).click({ force: true }),
            shown: (panel) => panel.message('#notes'), text: { text: GENERAL, error: true },
        },
        {
            name: 'start at login, in notes', call: 'autostart',
            act: (panel) => panel.page.locator('#autostart').click(),
            shown: (panel) => panel.message('#notes'), text: { text: GENERAL, error: true },
        },
        {
            name: 'the status, in notes', call: 'status',
            act: (panel) => panel.page.evaluate(() => window.dispatchEvent(new Event('focus'))),
            shown: (panel) => panel.message('#notes'), text: { text: GENERAL, error: true },
        },
        {
            name: 'the test, in its result line', call: 'test',
            act: (panel) => panel.page.locator('#test').click(),
            shown: resultLines, text: [`!${GENERAL}`],
        },
        {
            name: 'a restart, inside its sentence', call: 'restart_app',
            act: async (panel) => {
                panel.shell.answer('switch', { status: signedIn(), notes: [], restart: 'Codex' });
                await panel.page.locator('#apps input').first().click({ force: true });
                await panel.settle();
                await panel.page.locator('#apps .reopen button').click();
            },
            shown: (panel) => panel.message('#notes'), text: { text: `Zamknij i otwórz Codex ręcznie (${GENERAL}).`, error: true },
        },
        {
            name: 'an installation, inside the banner sentence', call: 'install_update',
            act: (panel) => panel.page.locator('#update-install').click(),
            shown: (panel) => panel.textContent('#update-text'), text: `Aktualizacja nie powiodła się: ${GENERAL}`,
        },
        {
            name: 'a pasted key, in the sign-in message line', call: 'login_key', signedOut: true,
            act: async (panel) => {
                await panel.page.locator('#paste summary').click();
                await panel.submit('#key-form', '#key', 'vt_abc');
            },
            shown: (panel) => panel.message('#login-msg'), text: { text: GENERAL, error: true },
        },
    ];
    for (const place of places) {
        it(`${place.name}: "${GENERAL}"`, async () => {
            for (const [what, value] of ODD) {
                const panel = await env.open({
                    answers: { status: place.signedOut ? SIGNED_OUT : signedIn(), check_update: { version: '0.2.0', notes: null } },
                });
                panel.shell.fail(place.call, value);
                await place.act(panel);
                await panel.settle();
                assert.deepEqual(await place.shown(panel), place.text, what);
                await panel.assertFitted();
            }
        });
    }
});
