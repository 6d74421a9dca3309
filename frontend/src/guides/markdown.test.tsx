// Step bodies are drawn from lexer tokens: entities read as characters, HTML stays text, links
// are not clickable, ordered lists keep their start.
import { afterEach, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { GuideMarkdown } from './markdown';

afterEach(cleanup);

it.each([
  ['Set `a<b` & "q" <img src=x onerror=alert(1)>', 'p', '<p>Set <code>a&lt;b</code> &amp; "q" &lt;img src=x onerror=alert(1)&gt;</p>'],
  ['See [the docs](http://example.org) **now**', 'p', '<p>See <span class="guide-link">the docs</span> <b>now</b></p>'],
  ['3. one\n4. *two*', 'ol', '<ol start="3"><li><span>one</span></li><li><span><i>two</i></span></li></ol>'],
  ['# Title\n\n> quoted', 'div', '<div class="guide-md"><p><b>Title</b></p><blockquote><p>quoted</p></blockquote></div>'],
  ['```\nx < 1\n```', 'pre', '<pre><code>x &lt; 1</code></pre>'],
])('%s', (text, tag, html) => {
  const { container } = render(<GuideMarkdown text={text} />);
  expect(container.querySelector(tag)!.outerHTML).toBe(html);
  expect(container.querySelector('a, img, script')).toBeNull();
});
