// Runs the npm chat client tmi.js against the Twitch dialect fixture
// (twitch_world.py) and checks that the library sees what the fixture sends:
// its login, the channel joined, USERSTATE, tags, badges and display names on
// PRIVMSG, a NOTICE's msg-id, and a RECONNECT it follows.
// Usage: node twitch_dialect_check.js FIXTURE NPM_FOLDER WORK_FOLDER
'use strict';
const path = require('path');
const { spawn } = require('child_process');

const [fixture, npmFolder, work] = process.argv.slice(2);
let tmi;
try {
  tmi = require(path.join(npmFolder, 'node_modules', 'tmi.js'));
} catch (e) {
  console.error(`tmi.js is missing in ${npmFolder}/node_modules: run scripts/install-deps.sh ` +
                `(npm ci in tests/npm)`);
  process.exit(2);
}

const world = spawn('/usr/bin/python3',
                    [fixture, '--token', 'fixture-token', '--log', path.join(work, 'twitch.log'),
                     '--reconnect-grace', '1'],
                    { stdio: [ 'pipe', 'pipe', 'inherit' ] });
const failures = [];
function fail(what) {
  failures.push(what);
}
function finish() {
  world.stdin.end('quit\n');
  world.kill();
  if (failures.length) {
    console.error('FAILED:\n  ' + failures.join('\n  '));
    process.exit(1);
  }
  console.log('tmi.js sees the dialect: tags, badges, display names, USERSTATE, NOTICE, RECONNECT');
  process.exit(0);
}
const guard = setTimeout(() => {
  fail('no end within 60 s; seen so far: ' + JSON.stringify(seen));
  finish();
}, 60000);

// The viewers the fixture speaks for, and what the library must make of them.
const viewers = [
  { login: 'xiaoming', display: '小明', id: '1001', badges: 'broadcaster/1,subscriber/12',
    want: { broadcaster: '1', subscriber: '12' }, mod: false },
  { login: 'modgirl', display: 'ModGirl', id: '1002', badges: 'moderator/1', want: { moderator: '1' },
    mod: true },
  { login: 'vipper', display: 'Vipper', id: '1003', badges: 'vip/1', want: { vip: '1' }, mod: false },
  { login: 'firstfan', display: '初代粉丝', id: '1004', badges: 'founder/0', want: { founder: '0' },
    mod: false },
  { login: 'plain', display: 'plain', id: '1005', badges: '-', want: null, mod: false },
];
const seen = { connected: 0, messages: [], notices: [] };

world.stdout.once('data', (data) => {
  const port = Number(String(data).split(' ')[1]);
  const client = new tmi.Client({
    options: { skipUpdatingEmotesets: true },
    connection: { server: '127.0.0.1', port, secure: false, reconnect: true,
                  reconnectInterval: 200 },
    identity: { username: 'songbot', password: 'oauth:fixture-token' },
    channels: [ '#music' ],
    logger: { info() {}, warn() {}, error() {} },
  });
  client.on('connected', () => { seen.connected++; });
  client.on('join', (channel, username, self) => {
    if (!self) return;
    if (seen.connected === 1) {
      if (client.getUsername() !== 'songbot') fail('username ' + client.getUsername());
      for (const v of viewers)
        world.stdin.write(`say ${v.login} ${v.display} ${v.id} ${v.badges} !sr song of ${v.login}\n`);
    } else {
      finish_after_reconnect(client);
    }
  });
  client.on('message', (channel, tags, message, self) => {
    if (self) return;
    seen.messages.push(tags.username);
    const v = viewers.find((x) => x.login === tags.username);
    if (!v) return fail('a message from an unknown login: ' + tags.username);
    if (channel !== '#music') fail(`${v.login}: channel ${channel}`);
    if (tags['display-name'] !== v.display)
      fail(`${v.login}: display-name ${tags['display-name']}, not ${v.display}`);
    if (tags['user-id'] !== v.id) fail(`${v.login}: user-id ${tags['user-id']}`);
    if (JSON.stringify(tags.badges) !== JSON.stringify(v.want))
      fail(`${v.login}: badges ${JSON.stringify(tags.badges)}, not ${JSON.stringify(v.want)}`);
    if (tags.mod !== v.mod) fail(`${v.login}: mod ${tags.mod}`);
    if (message !== '!sr song of ' + v.login) fail(`${v.login}: text "${message}"`);
    if (seen.messages.length === viewers.length) {
      const state = client.userstate['#music'] || {};
      if (state['display-name'] !== 'songbot') fail('USERSTATE not seen: ' + JSON.stringify(state));
      // The same line twice within 30 s: the second is refused with a notice.
      client.say('#music', 'same words').then(() => client.say('#music', 'same words'))
          .catch((e) => fail('say: ' + e));
    }
  });
  client.on('notice', (channel, msgid) => {
    seen.notices.push(msgid);
    if (msgid === 'msg_duplicate') world.stdin.write('reconnect\n');
  });
  client.connect().catch((e) => {
    fail('connect: ' + e);
    finish();
  });
});

function finish_after_reconnect(client) {
  if (seen.messages.length !== viewers.length)
    fail(`${seen.messages.length} messages seen, ${viewers.length} sent`);
  if (!seen.notices.includes('msg_duplicate')) fail('no msg_duplicate notice: ' + seen.notices);
  clearTimeout(guard);
  client.disconnect().catch(() => {}).finally(finish);
}
