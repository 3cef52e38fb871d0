// Runs the npm client library bilibili-live-ws against the live-room fixture
// (bilibili_fixture.py) and checks that a third-party client finds there the
// protocol it was written for: the room's real id, a signed getDanmuInfo (an
// unsigned one refused), authentication on /sub, heartbeats answered with
// the popularity, danmaku in JSON, zlib and brotli bodies with several
// packets each, and after LOG_IN_NOTICE masked names for the anonymous reader
// but whole ones for the reader with the login cookie.
// Usage: node client_library_check.js FIXTURE NPM_FOLDER WORK_FOLDER
'use strict';
const path = require('path');
const crypto = require('crypto');
const readline = require('readline');
const { spawn } = require('child_process');

const [fixture, npmFolder, work] = process.argv.slice(2);
let LiveWS;
try {
  ({ LiveWS } = require(path.resolve(npmFolder, 'node_modules', 'bilibili-live-ws')));
} catch (e) {
  console.error(`bilibili-live-ws is missing in ${npmFolder}/node_modules: run ` +
                `scripts/install-deps.sh (npm ci in tests/npm)`);
  process.exit(2);
}

const cookie = 'SESSDATA=fixture-session; bili_jct=fixturecsrf; DedeUserID=777; buvid3=FIXTURE-BUVID';
const room = spawn('/usr/bin/python3',
                   [ fixture, '--room', '5:5440:9000', '--cookie', cookie, '--log',
                     path.join(work, 'room.log') ],
                   { stdio: [ 'pipe', 'pipe', 'inherit' ] });
const failures = [];
const clients = [];
function check(ok, what) {
  if (!ok) failures.push(what);
}
function finish() {
  clients.forEach(c => c.close());
  room.stdin.end('quit\n');
  setTimeout(() => room.kill(), 500);
  if (failures.length) {
    console.error('FAILED:\n  ' + failures.join('\n  '));
    process.exit(1);
  }
  console.log('bilibili-live-ws reads the fixture: auth, heartbeat, JSON/zlib/brotli bodies, ' +
              'masked names for the anonymous reader only');
  process.exit(0);
}
setTimeout(() => {
  check(false, 'no end within 60 s');
  finish();
}, 60000).unref();

const MIXIN = [ 46, 47, 18, 2,  53, 8,  23, 32, 15, 50, 10, 31, 58, 3,  45, 35,
                27, 43, 5,  49, 33, 9,  42, 19, 29, 28, 14, 39, 12, 38, 41, 13,
                37, 48, 7,  16, 24, 55, 40, 61, 26, 17, 0,  1,  60, 51, 30, 4,
                22, 25, 54, 21, 56, 59, 6,  63, 57, 62, 11, 36, 20, 34, 44, 52 ];
function sign(params, imgKey, subKey) {
  const both = imgKey + subKey;
  const salt = MIXIN.map(i => both[i]).join('').slice(0, 32);
  const all = { ...params, wts: String(Math.round(Date.now() / 1000)) };
  const query = Object.keys(all).sort()
                    .map(k => `${encodeURIComponent(k)}=${
                             encodeURIComponent(String(all[k]).replace(/[!'()*]/g, ''))}`)
                    .join('&');
  return `${query}&w_rid=${crypto.createHash('md5').update(query + salt).digest('hex')}`;
}
const keyOf = url => url.slice(url.lastIndexOf('/') + 1).split('.')[0];

const messages = [
  { uid: 1001, name: '小明', admin: 0, guard: 0, text: '点歌 晴天' },
  { uid: 1002, name: '房管小红', admin: 1, guard: 0, text: '!skip' },
  { uid: 1003, name: '舰长大人', admin: 0, guard: 3, medal: [ 21, '小鱼' ], text: '!sr 七里香' },
];
const sentTexts = [];
const seen = { anonymous: [], cookie: [] };
const beats = { anonymous: 0, cookie: 0 };
let notices = { anonymous: 0, cookie: 0 };

async function main(api, wsPort) {
  const get = async (p, headers = {}) => (await fetch(api + p, { headers })).json();
  const init = await get('/room/v1/Room/room_init?id=5');
  check(init.code === 0 && init.data.room_id === 5440 && init.data.uid === 9000,
        'room_init of the short number: ' + JSON.stringify(init));
  const none = await get('/room/v1/Room/room_init?id=6');
  check(none.code === 60004, 'room_init of no room: ' + JSON.stringify(none));
  const unsigned = await get('/xlive/web-room/v1/index/getDanmuInfo?id=5440&type=0');
  check(unsigned.code === -352, 'an unsigned getDanmuInfo is refused: ' + JSON.stringify(unsigned));
  const nav = await get('/x/web-interface/nav');
  const imgKey = keyOf(nav.data.wbi_img.img_url), subKey = keyOf(nav.data.wbi_img.sub_url);
  const info = async headers => get('/xlive/web-room/v1/index/getDanmuInfo?' +
                                        sign({ id: 5440, type: 0, web_location: '444.8' }, imgKey,
                                             subKey),
                                    headers);
  const anon = await info();
  const logged = await info({ Cookie: cookie });
  check(anon.code === 0 && logged.code === 0, 'signed getDanmuInfo: ' + JSON.stringify([ anon, logged ]));
  const host = anon.data.host_list[0];
  check(host.ws_port === wsPort, 'the host list names the WebSocket port');
  const address = `ws://${host.host}:${host.ws_port}/sub`;

  const open = (who, options) => new Promise(resolve => {
    const live = new LiveWS(5440, { address, protover: 3, ...options });
    clients.push(live);
    live.on('live', () => resolve(live));
    live.on('heartbeat', n => {
      if (n === 4321) beats[who]++;
    });
    live.on('DANMU_MSG', ({ info }) => seen[who].push([ info[2][0], info[2][1], info[2][2], info[7], info[1] ]));
    live.on('LOG_IN_NOTICE', () => notices[who]++);
    live.on('error', e => check(false, `${who}: ${e}`));
  });
  room.stdin.write('popularity 4321\n');
  const [a, c] = await Promise.all([ open('anonymous', { key: anon.data.token }),
                                     open('cookie', { key: logged.data.token, uid: 777,
                                                      buvid: 'FIXTURE-BUVID' }) ]);
  // Both heartbeats (sent on authentication) come back with the popularity.
  a.heartbeat();
  c.heartbeat();
  for (const v of [ 0, 2, 3, 23 ]) room.stdin.write(`danmu ${v} ${JSON.stringify(messages)}\n`);
  await until(() => seen.anonymous.length >= 12 && seen.cookie.length >= 12 &&
                    beats.anonymous > 0 && beats.cookie > 0);
  const want = messages.map(m => [ m.uid, m.name, m.admin, m.guard, m.text ]);
  for (const who of [ 'anonymous', 'cookie' ]) {
    check(JSON.stringify(seen[who]) === JSON.stringify([ ...want, ...want, ...want, ...want ]),
          `${who}: the four bodies decode to the same messages: ${JSON.stringify(seen[who])}`);
    check(beats[who] > 0, `${who}: heartbeat answered with the popularity`);
    seen[who] = [];
  }
  room.stdin.write('mask\n');
  room.stdin.write(`danmu 3 ${JSON.stringify(messages.slice(0, 1))}\n`);
  await until(() => seen.anonymous.length >= 1 && seen.cookie.length >= 1);
  check(notices.anonymous === 1 && notices.cookie === 0,
        'LOG_IN_NOTICE to the anonymous reader only: ' + JSON.stringify(notices));
  check(JSON.stringify(seen.anonymous[0]) === JSON.stringify([ 0, '小***', 0, 0, '点歌 晴天' ]),
        'masked for the anonymous reader: ' + JSON.stringify(seen.anonymous));
  check(JSON.stringify(seen.cookie[0]) === JSON.stringify([ 1001, '小明', 0, 0, '点歌 晴天' ]),
        'whole for the reader with the cookie: ' + JSON.stringify(seen.cookie));
}

function until(done) {
  return new Promise(resolve => {
    const t = setInterval(() => {
      if (done()) {
        clearInterval(t);
        resolve();
      }
    }, 20);
  });
}

readline.createInterface({ input: room.stdout }).once('line', line => {
  const [word, httpPort, wsPort] = line.split(' ');
  if (word !== 'ready') {
    check(false, 'the fixture did not start: ' + line);
    return finish();
  }
  main(`http://127.0.0.1:${httpPort}`, Number(wsPort))
      .catch(e => check(false, String(e && e.stack || e)))
      .then(finish);
});
room.on('exit', code => {
  if (code) {
    check(false, `the fixture ended with ${code}`);
    finish();
  }
});
