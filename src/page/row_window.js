// Windowed rows, as the upload table and the history view show a long list: only the rows in
// and near the visible part of the scrolling frame are built, and spacers as high as the rows
// they replace stand in for the others. Every row of a list is equally high (one line of text,
// or one thumbnail box), so a row's place follows from its index: the height is measured from
// the rows built, and until a list has measured its own, the height last measured in any list
// stands in for it (at first, that of one line of the page's text).

export const FIRST_ROW_HEIGHT_GUESS = 37;

let lastMeasured = FIRST_ROW_HEIGHT_GUESS;

// The height a list that has measured none of its rows yet takes for them.
export function rowHeightGuess() {
  return lastMeasured;
}

// The rows [first, last) of a list of `count` rows `height` high that are in view in `frame`
// scrolled to `scrollTop`, under the header of `table`.
export function rowsInView(frame, table, count, height, scrollTop = frame.scrollTop) {
  const top = scrollTop - table.tHead.offsetHeight;
  const first = Math.min(count, Math.max(0, Math.floor(top / height)));
  const last = Math.min(count, Math.max(first, Math.ceil((top + frame.clientHeight) / height)));
  return { first, last };
}

// The height of one of `rows`, built one after another in the document, or 0 when they take no
// room (not laid out). A height found becomes the guess for lists not yet measured.
export function measureRows(rows) {
  if (rows.length === 0) return 0;
  const last = rows[rows.length - 1];
  const span = last.offsetTop + last.offsetHeight - rows[0].offsetTop;
  if (!(span > 0)) return 0;
  lastMeasured = span / rows.length;
  return lastMeasured;
}
