// @ts-check
// The bridge object the pages find as window.__CV_BRIDGE__: invoke(cmd, args) → Promise of the
// reply. The window injects this text as a classic script at document start, into the top frame
// alone, with the two marks below (`key`, `piece_length`) replaced by the key of this process and
// the length of a piece; the browser tests' stand-in for the window injects it the same way.
//
// The message channel itself is open to every frame of the page, so each message carries the key
// that only this object holds (in a closure no other frame can reach) and the address of the page
// that sends it. A message longer than a piece goes as pieces ("cv-piece <key> first|more|last", a
// line break, the piece), each as full as it may be and sent once the window has taken the one
// before. Messages go in the order the page made its calls: while a message goes in pieces the
// calls made after it wait for it. A long answer comes back in pieces the same way ("cv-piece
// <number> more|last", a line break, the piece), each asked for ("cv-next <key> <number>") once
// the one before has come.
(() => {
  if (window.top !== window) return;
  /** @typedef {{ postMessage(message: string): Promise<string> }} Channel */
  const handlers = /** @type {{ webkit?: { messageHandlers?: Record<string, Channel | undefined> } }} */ (
    /** @type {unknown} */ (window)
  ).webkit?.messageHandlers;
  const channel = handlers && handlers.cv;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const window_channel = handlers.cvwindow;
  const post_window = window_channel ? window_channel.postMessage.bind(window_channel) : null;
  const key = '@CV_BRIDGE_KEY@';
  const piece_length = Number('@CV_BRIDGE_PIECE@');
  // The page's own scripts may replace these afterwards; the bridge keeps the originals.
  const stringify = JSON.stringify;
  /** @type {(text: string, start: number, end?: number) => string} */
  const slice = Function.prototype.call.bind(String.prototype.slice);
  /** @type {(text: string, index: number) => number} */
  const code_at = Function.prototype.call.bind(String.prototype.charCodeAt);
  /** @type {(text: string, search: string) => number} */
  const index_of = Function.prototype.call.bind(String.prototype.indexOf);
  const here = () => window.location.href;
  const is_array = Array.isArray;
  // Resolves once every message handed to send() before has gone (null: none is waiting).
  /** @type {Promise<void> | null} */
  let gone = null;
  /**
   * The window's answer to the message made of `head`, the texts of `texts` and `tail`; a long one
   * sent piece by piece, each as full as it may be: many short texts go together, a long one is
   * cut (the key is in a head or a tail, never in a list of the page's).
   * @param {string} head
   * @param {readonly string[]} texts
   * @param {string} tail
   * @returns {Promise<string>}
   */
  function send(head, texts, tail) {
    const parts = [head];
    for (let i = 0; i < texts.length; i++) parts[parts.length] = texts[i];
    parts[parts.length] = tail;
    let total = 0;
    for (let i = 0; i < parts.length; i++) total += parts[i].length;
    const whole_text = () => {
      let text = '';
      for (let i = 0; i < parts.length; i++) text += parts[i];
      return text;
    };
    if (gone === null && total <= piece_length) return post(whole_text());
    const before = gone || Promise.resolve();
    /** @type {Promise<void> | undefined} */
    let sent;
    /** @type {Promise<string>} */
    const answer = new Promise((resolve, reject) => {
      sent = before
        .then(async () => {
          if (total <= piece_length) return void post(whole_text()).then(resolve, reject);
          let kind = 'first',
            i = 0,
            at = 0;
          for (;;) {
            // The next piece: the parts from part i, code unit at, on, up to piece_length code units.
            let piece = '',
              room = piece_length;
            while (i < parts.length && room > 0) {
              const text = parts[i];
              let end = Math.min(text.length, at + room);
              // A character of two code units stays whole.
              if (end < text.length && (code_at(text, end - 1) & 0xfc00) === 0xd800) end -= 1;
              if (end === at && at < text.length) break;
              piece += slice(text, at, end);
              room -= end - at;
              if (end < text.length) {
                at = end;
                break;
              }
              i += 1;
              at = 0;
            }
            if (i === parts.length) kind = 'last';
            const taken = post('cv-piece ' + key + ' ' + kind + '\n' + piece);
            if (kind === 'last') return void taken.then(resolve, reject);
            // A piece refused (a call grown longer than any call can use) ends the call.
            const taken_answer = await taken;
            if (taken_answer !== '{"ok":null}') return void resolve(taken_answer);
            kind = 'more';
          }
        })
        .catch(reject);
    });
    const mine = /** @type {Promise<void>} */ (sent).then(
      () => {},
      () => {},
    );
    gone = mine;
    mine.then(() => {
      if (gone === mine) gone = null;
    });
    return answer;
  }
  /**
   * The answer's pieces: one that comes in pieces is asked for piece by piece.
   * @param {string} answer
   * @returns {Promise<string[]>}
   */
  async function pieces(answer) {
    if (slice(answer, 0, 9) !== 'cv-piece ') return [answer];
    const list = [];
    for (;;) {
      const line = index_of(answer, '\n');
      const head = slice(answer, 9, line);
      const space = index_of(head, ' ');
      list[list.length] = slice(answer, line + 1);
      if (slice(head, space + 1) === 'last') return list;
      answer = await post('cv-next ' + key + ' ' + slice(head, 0, space));
    }
  }
  /**
   * @param {string} answer
   * @returns {Promise<string>}
   */
  async function whole(answer) {
    const list = await pieces(answer);
    let text = '';
    for (let i = 0; i < list.length; i++) text += list[i];
    return text;
  }
  /** @param {any} e */
  const message_of = (e) => String(e && e.message ? e.message : e);
  /**
   * @param {unknown} e
   * @returns {never}
   */
  const failure = (e) => {
    throw typeof e === 'string' ? e : message_of(e);
  };
  /**
   * @param {string} cmd
   * @param {Record<string, unknown>} [args]
   * @returns {Promise<unknown>}
   */
  function invoke(cmd, args) {
    let text;
    try {
      text = stringify({ key, frame: here(), cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(message_of(e));
    }
    return send(text, [], '')
      .then(whole)
      .then((answer) => {
        const envelope = JSON.parse(answer);
        if (Object.prototype.hasOwnProperty.call(envelope, 'err')) throw envelope.err;
        return envelope.ok;
      }, failure);
  }
  /**
   * As invoke, for a page that writes the arguments' JSON text and reads the answer's itself (a
   * project of tens of megabytes, in slices between its other work): takes the text in pieces and
   * resolves with the answer's pieces. The arguments come first in the message, so that a text
   * which adds members of its own after them changes neither the key, the address nor the command
   * (a repeated member keeps its last value); a text that is not one JSON value makes the message
   * malformed. A piece that ends inside a character of two code units spoils the character.
   * @param {string} cmd
   * @param {readonly string[]} args
   * @returns {Promise<string[]>}
   */
  function invokePieces(cmd, args) {
    if (!is_array(args)) return Promise.reject('the arguments must be a JSON text in pieces');
    /** @type {string[]} */
    const texts = [];
    for (let i = 0; i < args.length; i++) {
      const text = args[i];
      if (typeof text !== 'string') return Promise.reject('the arguments must be a JSON text in pieces');
      texts[i] = text;
    }
    const tail =
      ',"key":' + stringify(key) + ',"frame":' + stringify(here()) + ',"cmd":' + stringify(String(cmd)) + '}';
    return send('{"args":', texts, tail).then(pieces, failure);
  }
  /**
   * Tells the window whether the page holds unsaved work; the window then asks before it closes.
   * @param {boolean} flag
   */
  function setUnsaved(flag) {
    if (!post_window) return;
    post_window(stringify({ key, frame: here(), unsaved: flag === true })).catch(() => {});
  }
  /** @type {CvBridge} */
  const bridge = Object.freeze({ invoke, invokePieces, setUnsaved });
  Object.defineProperty(window, '__CV_BRIDGE__', {
    value: bridge,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
