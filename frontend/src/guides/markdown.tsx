// Step bodies: Markdown read by marked's lexer and drawn as React elements. No HTML from the
// text reaches the page; links show their text only.
import type { ReactNode } from 'react';
import { marked, type Token, type Tokens } from 'marked';

const ENTITIES: Record<string, string> = { '&quot;': '"', '&#39;': "'", '&lt;': '<', '&gt;': '>', '&amp;': '&' };

export function unescape_entities(text: string): string {
  return text.replace(/&(?:quot|#39|lt|gt|amp);/g, (e) => ENTITIES[e]);
}

// A text token holds inline tokens inside list items, plain text elsewhere.
function text_token(t: Tokens.Text, key: number): ReactNode {
  return t.tokens ? <span key={key}>{inline(t.tokens)}</span> : unescape_entities(t.text);
}

function inline(tokens: Token[] | undefined): ReactNode[] {
  return (tokens ?? []).map((t, i) => {
    switch (t.type) {
      case 'strong': return <b key={i}>{inline(t.tokens)}</b>;
      case 'em': return <i key={i}>{inline(t.tokens)}</i>;
      case 'codespan': return <code key={i}>{unescape_entities(t.text)}</code>;
      case 'br': return <br key={i} />;
      case 'escape': return t.text;
      case 'link': return <span key={i} className="guide-link">{inline(t.tokens)}</span>;
      case 'text': return text_token(t as Tokens.Text, i);
      default: return t.raw;
    }
  });
}

function block(t: Token, i: number): ReactNode {
  switch (t.type) {
    case 'paragraph': return <p key={i}>{inline(t.tokens)}</p>;
    case 'heading': return <p key={i}><b>{inline(t.tokens)}</b></p>;
    case 'code': return <pre key={i}><code>{t.text}</code></pre>;
    case 'blockquote': return <blockquote key={i}>{blocks(t.tokens ?? [])}</blockquote>;
    case 'list': {
      const l = t as Tokens.List;
      const items = l.items.map((it, j) => <li key={j}>{blocks(it.tokens)}</li>);
      return l.ordered ? <ol key={i} start={typeof l.start === 'number' ? l.start : undefined}>{items}</ol> : <ul key={i}>{items}</ul>;
    }
    case 'hr': return <hr key={i} />;
    case 'space': return null;
    case 'text': return text_token(t as Tokens.Text, i);
    default: return <p key={i}>{t.raw}</p>;
  }
}

function blocks(tokens: Token[]): ReactNode[] {
  return tokens.map(block);
}

export function GuideMarkdown({ text }: { text: string }) {
  return <div className="guide-md">{blocks(marked.lexer(text))}</div>;
}
