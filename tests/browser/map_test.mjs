// The map page in a real browser: Debian's chromium, headless, against the real server with a
// few pilots and controllers logged in over loopback. Checks that every station shows, that a
// position report moves its marker, and keeps a screenshot. Then, with a tile server set, that
// the page draws that server's tiles.
//   node map_test.mjs <server binary> <artifacts folder>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createServer } from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [binary, artifacts] = process.argv.slice(2);
const PASSWORD = 'secret';
// Everything this test starts is stopped by it; a run that hangs ends here.
let serverProcess;
const watchdog = setTimeout(() => {
  console.error('map test: timed out');
  serverProcess?.kill('SIGKILL');
  process.exit(1);
}, 90_000);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kel-map-'));
function writeSettings(httpExtra = '') {
  fs.writeFileSync(path.join(work, 'server.ini'),
    `[password]\r\nclient=${PASSWORD}\r\nadmin=a\r\nmeteo=m\r\n[connect]\r\nport=0\r\n[inactiv]\r\navion=600\r\n` +
    `[http]\r\nport=0\r\n${httpExtra}`);
}
writeSettings();

function startServer() {
  const server = spawn(binary, ['--headless'], { cwd: work, stdio: ['ignore', 'pipe', 'inherit'] });
  serverProcess = server;
  return new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const tcp = /listen:(\d+)/.exec(out);
      const http = /http:(\d+)/.exec(out);
      if (tcp && http) resolve({ server, tcp: Number(tcp[1]), http: Number(http[1]) });
    });
    server.on('exit', (code) => reject(new Error(`server ended with ${code}: ${out}`)));
  });
}

function station(port, login) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(login + '\r\n'));
    socket.once('data', () => resolve(socket));  // the welcome: the login is recorded
    socket.on('error', reject);
  });
}

const send = (socket, line) => socket.write(line + '\r\n');

function stopServer(server) {
  return new Promise((resolve) => {
    server.removeAllListeners('exit');
    server.once('exit', resolve);
    server.kill('SIGTERM');
  });
}

function launchBrowser(profile) {
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1200, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A tile server of the test's own on loopback: answers every tile with a one-pixel PNG and keeps
// the paths it was asked for.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
const tilePaths = [];
const tileServer = createServer((request, response) => {
  tilePaths.push(request.url);
  response.writeHead(200, { 'Content-Type': 'image/png' });
  response.end(PIXEL);
});
await new Promise((resolve) => tileServer.listen(0, '127.0.0.1', resolve));

async function waitFor(page, predicate, arg, what) {
  try {
    await page.waitForFunction(predicate, arg, { timeout: 15_000 });
  } catch (error) {
    throw new Error(`${what}: ${error.message}`);
  }
}

let { server, tcp, http } = await startServer();
let context;
let profile;
try {
  const pilots = {
    AFR123: await station(tcp, `#APAFR123:KEL-MORANT:KEL-MORANT:${PASSWORD}:Jean Dupont:1:B738`),
    DLH456: await station(tcp, `#APDLH456:KEL-MORANT:KEL-MORANT:${PASSWORD}:Hans Muster:2:A320`),
  };
  const tower = await station(tcp, `#AALFPG_TWR:KEL-MORANT:Tower:x:${PASSWORD}`);
  const approach = await station(tcp, `#AAEGLL_APP:KEL-MORANT:Approach:x:${PASSWORD}`);
  send(pilots.AFR123, '@N:AFR123:1200:1:48.85:2.35:35000:450:0:0:0');
  send(pilots.DLH456, '@N:DLH456:2000:1:50.03:8.57:12000:300:0:0:0');
  send(tower, '%LFPG_TWR:f1:f2:40:f4:49.01:2.55:7');
  send(approach, '%EGLL_APP:f1:f2:60:f4:51.47:-0.45:7');

  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kel-chromium-'));
  context = await launchBrowser(profile);
  const page = context.pages()[0] ?? await context.newPage();
  const outside = [];
  page.on('request', (request) => {
    if (!request.url().startsWith(`http://127.0.0.1:${http}/`) && !request.url().startsWith(`ws://127.0.0.1:${http}/`)) {
      outside.push(request.url());
    }
  });
  await page.goto(`http://127.0.0.1:${http}/`);

  const expected = ['AFR123', 'DLH456', 'LFPG_TWR', 'EGLL_APP'];
  await waitFor(page, (names) => window.kelMap && names.every((n) => window.kelMap.stations().some((s) => s.callsign === n)),
    expected, 'every station on the map');
  const labels = await page.$$eval('.kel-label', (nodes) => nodes.map((n) => n.textContent).sort());
  assert.deepEqual(labels, [...expected].sort(), 'one label per station, and no other');
  const shown = await page.evaluate(() => window.kelMap.stations());
  const tower1 = shown.find((s) => s.callsign === 'LFPG_TWR');
  assert.equal(tower1.kind, 'controller');
  assert.equal(tower1.radiusMeters, 40 * 1852, 'the range circle is the controller range');
  const afr = shown.find((s) => s.callsign === 'AFR123');
  assert.deepEqual([afr.kind, afr.latitude, afr.longitude], ['pilot', 48.85, 2.35]);
  await waitFor(page, () => document.querySelectorAll('path.kel-land').length > 50, null, 'coastlines drawn');
  // The range circles lie above the land, not hidden under it.
  const [landZ, rangeZ, ranges] = await page.evaluate(() => {
    const z = (node) => Number(getComputedStyle(node.closest('.leaflet-pane:not(.leaflet-map-pane)')).zIndex);
    const circles = document.querySelectorAll('path.kel-range');
    return [z(document.querySelector('path.kel-land')), z(circles[0]), circles.length];
  });
  assert.equal(ranges, 2, 'one range circle per controller');
  assert.ok(rangeZ > landZ, `range circles (z ${rangeZ}) above the land (z ${landZ})`);

  // A position report moves the marker, on screen as in the page's state.
  const before = await page.$eval('[data-callsign="AFR123"]', (n) => n.parentElement.getBoundingClientRect().toJSON());
  send(pilots.AFR123, '@N:AFR123:1200:1:47.00:4.00:35000:450:0:0:0');
  await waitFor(page, () => {
    const s = window.kelMap.stations().find((x) => x.callsign === 'AFR123');
    return s.latitude === 47 && s.longitude === 4;
  }, null, 'AFR123 moved');
  const after = await page.$eval('[data-callsign="AFR123"]', (n) => n.parentElement.getBoundingClientRect().toJSON());
  assert.ok(after.x > before.x && after.y > before.y, `marker moved south-east on screen: ${JSON.stringify([before, after])}`);

  // A click shows the station's details; the search box finds a callsign.
  await page.click('[data-callsign="LFPG_TWR"]');
  assert.equal(await page.textContent('#details-title'), 'Controller LFPG_TWR');
  await page.fill('#search', 'dlh');
  await page.press('#search', 'Enter');
  assert.equal(await page.textContent('#details-title'), 'Pilot DLH456');
  assert.match(await page.textContent('#details-fields'), /Hans Muster/);

  // The station that leaves disappears from the map.
  approach.destroy();
  await waitFor(page, () => !window.kelMap.stations().some((s) => s.callsign === 'EGLL_APP'), null, 'EGLL_APP gone');

  assert.deepEqual(outside, [], 'the page fetched nothing outside the server');
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'map.png') });
  console.log(`map test: passed; screenshot in ${path.join(artifacts, 'map.png')}`);
  for (const s of [...Object.values(pilots), tower]) s.destroy();

  // With a tile server set, the page asks it for tiles and only outlines the land over them.
  await context.close();
  context = undefined;
  await stopServer(server);
  const tiles = `http://127.0.0.1:${tileServer.address().port}/tiles/{z}/{x}/{y}.png`;
  writeSettings(`tiles=${tiles}\r\n`);
  ({ server, tcp, http } = await startServer());
  assert.equal(tilePaths.length, 0, 'no tile asked for before a tile server was set');
  context = await launchBrowser(profile);
  const tiled = context.pages()[0] ?? await context.newPage();
  await tiled.goto(`http://127.0.0.1:${http}/`);
  await waitFor(tiled, () => document.querySelectorAll('path.kel-land').length > 50, null, 'coastlines drawn over tiles');
  await waitFor(tiled, () => document.querySelectorAll('img.leaflet-tile-loaded').length > 0, null, 'tiles drawn');
  assert.ok(tilePaths.length > 0 && tilePaths.every((p) => /^\/tiles\/\d+\/\d+\/\d+\.png$/.test(p)),
    `tiles asked for in the configured form: ${JSON.stringify(tilePaths)}`);
  const fill = await tiled.$eval('path.kel-land', (node) => getComputedStyle(node).fillOpacity);
  assert.equal(fill, '0', 'the land is only outlined over tiles');
  console.log(`map test: tiles from the configured server (${tilePaths.length} asked for)`);
} finally {
  if (context) await context.close();
  serverProcess?.kill('SIGTERM');
  tileServer.close();
  clearTimeout(watchdog);
  fs.rmSync(work, { recursive: true, force: true });
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
}
