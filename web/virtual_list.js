// A list of many rows of one height that keeps in the document only the rows in view and a
// margin around them: a spacer takes the whole list's height inside the scrolling element, and
// the rows drawn are placed in it at their own offset. As the list scrolls, the rows that leave
// are written again as the rows that come in, so the cost of drawing, styling and laying out
// the list follows the window's height, not the number of rows.
//
// The rows drawn stay in the document in the list's order, so Tab and Shift+Tab walk them as
// they are shown; a row that holds the focus is kept drawn until the focus leaves it, wherever
// the list is scrolled meanwhile (taking it out of the document would drop the focus).

export class VirtualList {
  // `scroller`: the element that scrolls; `rowHeight`: the distance from one row's top to the
  // next one's, in pixels; `margin`: rows drawn beyond each edge of the view; `draw(row, index)`:
  // writes the row of that index into `row`, an element made by `make()` or one drawn before for
  // another index; `role`: what the spacer is to assistive technology.
  constructor(scroller, { rowHeight, margin, make, draw, role = 'list' }) {
    this.scroller = scroller;
    this.rowHeight = rowHeight;
    this.margin = margin;
    this.make = make;
    this.draw = draw;
    this.count = 0;
    this.drawn = new Map();
    this.focused = -1;
    this.body = document.createElement('div');
    this.body.className = 'virtual-rows';
    this.body.setAttribute('role', role);
    scroller.replaceChildren(this.body);
    scroller.addEventListener('scroll', () => this.update(), { passive: true });
    this.body.addEventListener('focusin', (event) => {
      this.focused = this.indexOf(event.target);
    });
    this.body.addEventListener('focusout', (event) => {
      if (this.indexOf(event.relatedTarget) !== this.focused) this.focused = -1;
    });
  }

  // The index of the drawn row holding `element`, or -1.
  indexOf(element) {
    if (!(element instanceof Element) || !this.body.contains(element)) return -1;
    for (const [index, row] of this.drawn) {
      if (row.contains(element)) return index;
    }
    return -1;
  }

  // A new number of rows: every row is drawn again from the top of the list.
  reset(count) {
    this.count = count;
    this.focused = -1;
    this.body.style.height = `${count * this.rowHeight}px`;
    this.scroller.scrollTop = 0;
    for (const row of this.drawn.values()) row.remove();
    this.drawn.clear();
    this.update();
  }

  // The rows to draw: those in view and the margin, and the focused one.
  wanted() {
    if (this.count === 0) return [];
    // Before the first layout the view's height reads 0: a window's worth is drawn.
    const height = this.scroller.clientHeight || 10 * this.rowHeight;
    const top = this.scroller.scrollTop;
    const first = Math.max(0, Math.floor(top / this.rowHeight) - this.margin);
    const last = Math.min(this.count - 1, Math.ceil((top + height) / this.rowHeight) + this.margin - 1);
    const indexes = [];
    for (let index = first; index <= last; index += 1) indexes.push(index);
    if (this.focused >= 0 && this.focused < this.count && (this.focused < first || this.focused > last)) {
      indexes.push(this.focused);
      indexes.sort((a, b) => a - b);
    }
    return indexes;
  }

  update() {
    const indexes = this.wanted();
    const keep = new Set(indexes);
    const spare = [];
    for (const [index, row] of this.drawn) {
      if (keep.has(index)) continue;
      this.drawn.delete(index);
      row.remove();
      spare.push(row);
    }
    // The rows kept are already in order and never move: new ones go in around them.
    let previous = null;
    for (const index of indexes) {
      let row = this.drawn.get(index);
      if (!row) {
        row = spare.pop() || this.make();
        this.draw(row, index);
        row.style.transform = `translateY(${index * this.rowHeight}px)`;
        this.drawn.set(index, row);
      }
      const next = previous ? previous.nextSibling : this.body.firstChild;
      if (row !== next) this.body.insertBefore(row, next);
      previous = row;
    }
  }
}
