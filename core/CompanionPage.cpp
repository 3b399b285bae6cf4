/*
 * Holds the phone page as one string that the companion server sends as is. Its script takes the
 * token from the page address, opens the WebSocket and turns each JSON message into a card change.
 * When the socket closes, it waits 1.5 seconds and fetches the page again: a 403 ends in the
 * expired notice, another answer reconnects, and a network failure waits and tries again. The
 * cards map and the list on screen are changed together, so that an id finds its own card.
 */
#include "core/CompanionPage.hpp"

namespace orvanta::CompanionPage {

// The raw literal runs to the closing )ORVA" mark, so that sequence must not occur inside, and
// whatever is written between the marks is sent to the phone. The message fields read by render
// (type, id, kind, text, complete) must match those the server builds. The kind doubles as a CSS
// class, which is how a tag gets its colour. A new id goes on top and a sixth card pushes out the
// bottom one, while an update to a card still shown changes it in place. Style and script are
// inline, which the server's Content-Security-Policy has to allow.
const std::string_view html = R"ORVA(<!doctype html>
<html lang="fr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1,viewport-fit=cover">
<meta name="apple-mobile-web-app-capable" content="yes">
<meta name="mobile-web-app-capable" content="yes">
<meta name="theme-color" content="#0b0c10">
<title>Orvanta</title>
<style>
:root{color-scheme:dark}
*{box-sizing:border-box}
body{margin:0;background:#0b0c10;color:#f2f3f5;font:22px/1.35 -apple-system,system-ui,sans-serif;padding:max(16px,env(safe-area-inset-top)) 16px 24px}
header{display:flex;justify-content:space-between;align-items:center;color:#8b8f98;font-size:13px;margin-bottom:14px}
#state{display:flex;align-items:center}
#dot{width:9px;height:9px;border-radius:50%;background:#e5484d;margin-right:6px}
#dot.on{background:#30a46c}
.card{background:#15171c;border:1px solid #23262d;border-radius:14px;padding:14px 16px;margin-bottom:12px;animation:in .15s ease-out}
.card.live{opacity:.8}
.tag{font-size:11px;letter-spacing:.08em;font-weight:700;margin-bottom:4px}
.RÉPONSE .tag{color:#4cc38a}
.INTUITION .tag{color:#f5a623}
.RAPPEL .tag{color:#6aa6ff}
#empty{color:#5b606b;font-size:15px;text-align:center;margin-top:40px}
#empty.expired{color:#f2f3f5;line-height:1.5}
@keyframes in{from{opacity:0;transform:translateY(6px)}to{opacity:1;transform:none}}
</style>
</head>
<body>
<header><div id="state"><span id="dot"></span><span id="status">Connexion…</span></div><div>Orvanta</div></header>
<main id="list"></main>
<div id="empty">En attente de suggestions…</div>
<script>
(function(){
var token=new URLSearchParams(location.search).get("t")||"";
var list=document.getElementById("list"),empty=document.getElementById("empty");
var dot=document.getElementById("dot"),status=document.getElementById("status");
var cards=new Map(),socket=null,expired=false;
function setState(on,text){dot.className=on?"on":"";status.textContent=text;}
function refreshEmpty(){empty.style.display=list.children.length?"none":"";}
function render(m){
  if(expired)return;
  var type=m!==null&&typeof m==="object"?m.type:undefined;
  if(type==="status"){status.textContent=String(m.text);return;}
  if(type==="retract"){var old=cards.get(m.id);if(old){old.remove();cards.delete(m.id);}}
  else if(type==="update"){
    var card=cards.get(m.id);
    if(!card){
      card=document.createElement("div");
      var tag=document.createElement("div");tag.className="tag";
      var body=document.createElement("div");body.className="body";
      card.appendChild(tag);card.appendChild(body);
      list.insertBefore(card,list.firstChild);cards.set(m.id,card);
      while(list.children.length>5){var last=list.lastElementChild;cards.forEach(function(v,k){if(v===last)cards.delete(k);});last.remove();}
    }
    card.className=["card",String(m.kind)].concat(m.complete===false?["live"]:[]).join(" ");
    card.children[0].textContent=String(m.kind);
    card.children[1].textContent=String(m.text);
  }
  refreshEmpty();
}
function expire(){
  expired=true;cards.clear();list.textContent="";
  setState(false,"Lien expiré");
  empty.className="expired";
  empty.textContent="Ce lien a expiré. Pour en obtenir un nouveau, scannez le code affiché sur l'ordinateur dans Réglages → Affichage → Appareil compagnon.";
  refreshEmpty();
}
// A refused WebSocket looks like an absent server: the page itself says
// whether the token still opens it.
function retry(){
  fetch("/?t="+encodeURIComponent(token),{cache:"no-store"}).then(function(r){
    if(r.status===403)expire();else connect();
  },function(){setTimeout(retry,1500);});
}
function connect(){
  var scheme=location.protocol==="https:"?"wss://":"ws://";
  socket=new WebSocket(scheme+location.host+"/ws?t="+encodeURIComponent(token));
  socket.onopen=function(){setState(true,"Connecté");};
  socket.onclose=function(){if(expired)return;setState(false,"Reconnexion…");setTimeout(retry,1500);};
  socket.onmessage=function(e){var m;try{m=JSON.parse(e.data);}catch(_){return;}render(m);};
}
connect();
})();
</script>
</body>
</html>
)ORVA";

}  // namespace orvanta::CompanionPage
