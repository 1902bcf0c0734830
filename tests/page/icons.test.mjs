// The logo and the packaging icons: sizes and formats that the shell and the
// packagers read.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { inflateSync } from 'node:zlib';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const read = (name) => readFileSync(resolve(root, name));
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// Width, height, bit depth and colour type of a PNG.
function pngHeader(data) {
    assert.deepEqual(data.subarray(0, 8), PNG_SIGNATURE);
    assert.equal(data.toString('ascii', 12, 16), 'IHDR');
    return { width: data.readUInt32BE(16), height: data.readUInt32BE(20), depth: data[24], colour: data[25] };
}
const rgba = (size) => ({ width: size, height: size, depth: 8, colour: 6 });

// The filtered pixel rows of a PNG (compressors differ between zlib builds,
// the pixels do not).
function pngRows(data) {
    const parts = [];
    for (let at = 8; at < data.length; at += 12 + data.readUInt32BE(at)) {
        if (data.toString('ascii', at + 4, at + 8) === 'IDAT') parts.push(data.subarray(at + 8, at + 8 + data.readUInt32BE(at)));
    }
    return inflateSync(Buffer.concat(parts));
}

describe('icons', () => {
    const pngs = [
        ['app/ui/logo.png', 128], ['app/icons/32x32.png', 32], ['app/icons/128x128.png', 128], ['app/icons/128x128@2x.png', 256],
    ];
    for (const [name, size] of pngs) {
        it(`${name} is ${size} × ${size} 8-bit RGBA`, () => assert.deepEqual(pngHeader(read(name)), rgba(size)));
    }

    it('the committed pictures are what scripts/draw-icons draws', () => {
        const out = mkdtempSync(join(tmpdir(), 'vantrel-icons-'));
        try {
            execFileSync(process.execPath, [resolve(root, 'scripts/draw-icons'), out]);
            for (const [name] of pngs) assert.ok(pngRows(read(name)).equals(pngRows(readFileSync(join(out, name)))), name);
        } finally {
            rmSync(out, { recursive: true, force: true });
        }
    });

    it('the logo and the 128 × 128 icon are the same picture', () => {
        assert.deepEqual(read('app/ui/logo.png'), read('app/icons/128x128.png'));
    });

    it('icon.ico holds PNG images up to 256 × 256', () => {
        const ico = read('app/icons/icon.ico');
        assert.equal(ico.readUInt16LE(0), 0);
        assert.equal(ico.readUInt16LE(2), 1);
        const sizes = [];
        for (let i = 0; i < ico.readUInt16LE(4); i++) {
            const e = 6 + 16 * i;
            const size = ico[e] || 256;
            const image = ico.subarray(ico.readUInt32LE(e + 12), ico.readUInt32LE(e + 12) + ico.readUInt32LE(e + 8));
            assert.deepEqual(pngHeader(image), rgba(size));
            sizes.push(size);
        }
        assert.ok(sizes.includes(32) && sizes.includes(256), `sizes ${sizes}`);
    });

    it('icon.icns holds PNG images from 16 to 1024 pixels', () => {
        const icns = read('app/icons/icon.icns');
        assert.equal(icns.toString('ascii', 0, 4), 'icns');
        assert.equal(icns.readUInt32BE(4), icns.length);
        const SIZES = { icp4: 16, icp5: 32, icp6: 64, ic07: 128, ic08: 256, ic09: 512, ic10: 1024 };
        const found = [];
        for (let at = 8; at < icns.length; at += icns.readUInt32BE(at + 4)) {
            const type = icns.toString('ascii', at, at + 4);
            assert.ok(Object.hasOwn(SIZES, type), type);
            assert.deepEqual(pngHeader(icns.subarray(at + 8, at + icns.readUInt32BE(at + 4))), rgba(SIZES[type]));
            found.push(type);
        }
        assert.deepEqual(found.sort(), Object.keys(SIZES).sort());
    });
});
