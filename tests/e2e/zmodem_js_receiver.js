// A Z-modem receiver built on the zmodem.js library that web terminals use:
// reads the sender's bytes from standard input, answers on standard output,
// and writes every offered file into DIR with the offered modification time.
//
//   node zmodem_js_receiver.js DIR [FD]
//
// With FD the line is that descriptor instead (a terminal is better kept
// off node's standard streams, whose terminal modes node resets at exit).
// Ends with status 0 once the sender closed the session, 1 on a protocol
// error. Needs NODE_PATH to hold the folder zmodem.js was installed in.
"use strict";
const fs = require("fs");
const path = require("path");
const tty = require("tty");
const Zmodem = require("zmodem.js");

const dir = process.argv[2];
const lineFd = process.argv[3] === undefined ? null : Number(process.argv[3]);
let ended = false;

function write(octets) {
    fs.writeSync(lineFd === null ? 1 : lineFd, Buffer.from(octets));
}

function receive(session) {
    session.on("offer", (xfer) => {
        const details = xfer.get_details();
        const chunks = [];
        xfer.on("input", (payload) => chunks.push(Buffer.from(payload)));
        xfer.accept().then(() => {
            const file = path.join(dir, details.name);
            fs.writeFileSync(file, Buffer.concat(chunks));
            if (details.mtime) fs.utimesSync(file, details.mtime, details.mtime);
        });
    });
    session.on("session_end", () => {
        ended = true;
    });
    session.start();
}

const sentry = new Zmodem.Sentry({
    to_terminal: () => {},
    sender: write,
    on_detect: (detection) => receive(detection.confirm()),
    on_retract: () => {},
});

// A terminal is read through node's own terminal stream (its reads never
// block a worker thread, which would hold up the exit).
function lineInput() {
    if (lineFd === null) return process.stdin;
    if (tty.isatty(lineFd)) return new tty.ReadStream(lineFd);
    return fs.createReadStream(null, { fd: lineFd, autoClose: false });
}
const input = lineInput();
input.on("data", (data) => {
    try {
        sentry.consume(data);
    } catch (error) {
        process.stderr.write("zmodem.js: " + error + "\n");
        process.exit(1);
    }
});
input.on("end", () => process.exit(ended ? 0 : 1));
input.on("error", () => process.exit(ended ? 0 : 1));
setInterval(() => {
    if (ended) process.exit(0);
}, 50);
