// The math page's own script. It is served from the private scheme like the
// typesetter: the page's policy runs no inline script.
(function () {
  'use strict';
  var box = document.getElementById('c');
  var options = {
    delimiters: [
      {left: '$$', right: '$$', display: true},
      {left: '\\[', right: '\\]', display: true},
      {left: '$', right: '$', display: false},
      {left: '\\(', right: '\\)', display: false}
    ],
    throwOnError: false,
    trust: false,
    strict: 'ignore',
    maxSize: 20,
    maxExpand: 200
  };

  // The height travels to the program on the "h" channel: the title.
  function report() {
    document.title = 'h:' + box.getBoundingClientRect().height;
  }

  window.setContent = function (text, size, weight, color) {
    box.style.fontSize = size + 'px';
    box.style.fontWeight = weight;
    box.style.color = color;
    // Text, never markup: it comes from a language model.
    box.textContent = text;
    try {
      renderMathInElement(box, options);
    } catch (e) {
      // Bad mathematics stays as its source.
    }
    report();
  };

  new ResizeObserver(report).observe(box);
})();
