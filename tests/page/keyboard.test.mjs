// Keyboard focus: after acting on a control, through redraws of the rows and
// through spells of disabled controls, the focus comes back to it.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { SIGNED_OUT, setup, signedIn, withState } from './harness.mjs';

const claudeCodeOn = { status: signedIn(undefined, withState('claude-code', 'on')), notes: [], restart: null };

// Codex waits for a restart; Enter on its restart button, which is answered
// with `outcome` or fails when that is null.
async function restartByKeyboard(panel, outcome) {
    panel.shell.answer('switch', { status: signedIn(), notes: [], restart: 'Codex' });
    await panel.page.locator('#apps input').first().click({ force: true });
    await panel.settle();
    if (outcome) panel.shell.answer('restart_app', outcome);
    else panel.shell.fail('restart_app', 'cannot run osascript');
    await panel.keyboardFocus('#apps .reopen button');
    await panel.page.keyboard.press('Enter');
}

describe('keyboard focus', () => {
    const env = setup();

    // What the user does with the keyboard in the rows, and where the focus
    // is once the rows have been drawn again.
    const rows = [
        {
            name: 'Space on a switch',
            act: async (panel) => {
                panel.shell.answer('switch', claudeCodeOn);
                await panel.keyboardFocus('#apps li:nth-child(2) input');
                await panel.page.keyboard.press('Space');
            },
            focus: { row: 'Claude Code', name: 'Claude Code: vantrel' },
        },
        {
            name: 'Space on a switch that fails',
            act: async (panel) => {
                panel.shell.fail('switch', 'najpierw się zaloguj');
                await panel.keyboardFocus('#apps li:nth-child(2) input');
                await panel.page.keyboard.press('Space');
            },
            focus: { row: 'Claude Code', name: 'Claude Code: vantrel' },
        },
        {
            name: 'the window gains the focus again',
            act: async (panel) => {
                await panel.keyboardFocus('#apps li:nth-child(2) input');
                await panel.page.evaluate(() => window.dispatchEvent(new Event('focus')));
            },
            focus: { row: 'Claude Code', name: 'Claude Code: vantrel' },
        },
        {
            name: 'a restart that asks the user to do it',
            act: (panel) => restartByKeyboard(panel, { result: 'ask_user', name: 'Codex', reason: 'Codex nie odpowiada' }),
            focus: { row: 'Codex', name: 'Uruchom ponownie' },
        },
        {
            name: 'a restart that failed',
            act: (panel) => restartByKeyboard(panel, null),
            focus: { row: 'Codex', name: 'Uruchom ponownie' },
        },
        {
            name: 'a restart done: its button is gone, the switch has it',
            act: (panel) => restartByKeyboard(panel, { result: 'restarted', name: 'Codex' }),
            focus: { row: 'Codex', name: 'Codex: vantrel' },
        },
    ];
    for (const c of rows) {
        it(`rows drawn again: ${c.name}`, async () => {
            const panel = await env.open({ answers: { status: signedIn() } });
            await c.act(panel);
            await panel.settle();
            assert.deepEqual(await panel.probe('focused'), { ...c.focus, ring: true });
        });
    }

    it('a switch clicked with the pointer is focused again without a ring', async () => {
        const panel = await env.open({ answers: { status: signedIn(), switch: claudeCodeOn } });
        await panel.page.locator('#apps input').nth(1).click({ force: true });
        await panel.settle();
        assert.deepEqual(await panel.probe('focused'), { row: 'Claude Code', name: 'Claude Code: vantrel', ring: false });
    });

    // Controls that are disabled while their call runs, and the call failing.
    const disabled = [
        { name: 'a provider button', control: '[data-provider=azure]', call: 'login_browser', focus: 'Microsoft' },
        {
            name: 'the e-mail field', control: '#email', call: 'login_email', focus: '#email',
            prepare: (panel) => panel.page.locator('#email').fill('anna@firma.pl'),
        },
        {
            name: 'the SMS code field', control: '#code', call: 'phone_verify', focus: '#code',
            prepare: async (panel) => {
                await panel.submit('#phone-form', '#phone', '600123456');
                await panel.page.locator('#code').fill('123456');
            },
        },
        { name: 'the test button', control: '#test', call: 'test', focus: '#test', status: signedIn() },
        { name: 'the update button', control: '#update-install', call: 'install_update', focus: '#update-install' },
    ];
    for (const c of disabled) {
        it(`a failure gives the focus back: ${c.name}`, async () => {
            const panel = await env.open({
                answers: { status: c.status ?? SIGNED_OUT, phone_send: '+48600123456', check_update: { version: '0.2.0', notes: null } },
            });
            await c.prepare?.(panel);
            const gate = panel.shell.hold(c.call);
            await panel.keyboardFocus(c.control);
            await panel.page.keyboard.press('Enter');
            await gate.arrived;
            // Drawn disabled: an engine drops the focus of a disabled control
            // by the next frame.
            await panel.page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
            gate.fail('Link wygasł');
            await panel.settle();
            assert.deepEqual(await panel.probe('focused'), { name: c.focus, ring: true });
        });
    }
});
